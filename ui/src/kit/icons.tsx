import clsx from "clsx";
import * as lucide from "lucide-react";
import type { LucideIcon, LucideProps } from "lucide-react";

// Icons whose drawing points along the reading direction: back, forward, send, reply, the
// chevrons of a list row or a previous/next pair. On a right-to-left page they turn round
// with the layout (kit.css, .k-icon-directional), so "back" still points to where the
// reader came from. Play, media controls, clocks, checkmarks and arrows that point at a
// place on the screen (up, down, out of a box) stay as drawn: import those from lucide.
// The lint configuration sends these names here, so a new use gets the mirroring by itself.
function directional(Icon: LucideIcon, name: string) {
  const Mirrored = ({ className, ...props }: LucideProps) => <Icon {...props} className={clsx("k-icon-directional", className)} />;
  Mirrored.displayName = name;
  return Mirrored;
}

export const ArrowLeft = directional(lucide.ArrowLeft, "ArrowLeft");
export const ArrowRight = directional(lucide.ArrowRight, "ArrowRight");
export const ChevronLeft = directional(lucide.ChevronLeft, "ChevronLeft");
export const ChevronRight = directional(lucide.ChevronRight, "ChevronRight");
export const LogOut = directional(lucide.LogOut, "LogOut");
export const Reply = directional(lucide.Reply, "Reply");
export const Send = directional(lucide.Send, "Send");

