// The accent colours offered at sign-up and in the appearance settings, each with its text
// colour: dark on amber, green, orange and teal, white on the others. Where white falls
// short of 4.5:1 (red, blue, pink), the theme darkens the filled accent until it reads.
export const accentPresets = [
  { id: "amber", name: "Amber", color: "#ffcc01", contrast: "#1a1a1a" },
  { id: "red", name: "Red", color: "#ff4757", contrast: "#ffffff" },
  { id: "purple", name: "Purple", color: "#7c3aed", contrast: "#ffffff" },
  { id: "blue", name: "Blue", color: "#3b82f6", contrast: "#ffffff" },
  { id: "green", name: "Green", color: "#22c55e", contrast: "#1a1a1a" },
  { id: "pink", name: "Pink", color: "#ec4899", contrast: "#ffffff" },
  { id: "orange", name: "Orange", color: "#f97316", contrast: "#1a1a1a" },
  { id: "teal", name: "Teal", color: "#14b8a6", contrast: "#1a1a1a" },
] as const;

export type AccentPreset = (typeof accentPresets)[number];
