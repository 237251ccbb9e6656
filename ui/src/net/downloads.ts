import { callNative, type Call } from "../bridge/shell";

// A text file saved into the user's Downloads folder, in the product's own folder (made
// when missing). The app may open files there but write whole files only in its own
// folder, so the text goes through an opened file. Answers the path as the toast names it.

const downloadBaseDir = 7; // the file-system plugin's Download base directory
export const downloadsFolder = "Qarvo";

export async function saveToDownloads(fileName: string, text: string, call: Call = callNative): Promise<string> {
  const options = { baseDir: downloadBaseDir };
  await call("plugin:fs|mkdir", { path: downloadsFolder, options: { ...options, recursive: true } });
  const rid = await call("plugin:fs|open", {
    path: `${downloadsFolder}/${fileName}`,
    options: { ...options, write: true, create: true, truncate: true },
  });
  try {
    await call("plugin:fs|write", { rid: rid as number, data: Array.from(new TextEncoder().encode(text)) });
  } finally {
    await call("plugin:resources|close", { rid: rid as number });
  }
  return `Downloads/${downloadsFolder}/${fileName}`;
}
