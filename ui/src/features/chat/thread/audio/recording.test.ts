import { describe, expect, it } from "vitest";
import { finishRecording, microphoneFailure, RecordingError } from "./recording";

const named = (name: string) => Object.assign(new Error(name), { name });

describe("a recording", () => {
  it.each([
    ["NotAllowedError", "chat.microphone_access_denied"],
    ["SecurityError", "chat.microphone_access_denied"],
    ["NotFoundError", "chat.no_microphone_found"],
    ["OverconstrainedError", "chat.no_microphone_found"],
    ["NotReadableError", "chat.could_not_access_microphone"],
    ["TypeError", "chat.could_not_access_microphone"],
  ])("a microphone refused with %s reads %s", (name, key) => expect(microphoneFailure(named(name))).toBe(key));

  it.each([
    ["too short", [new Blob([new Uint8Array(100)])], 999, "chat.recording_too_short"],
    ["empty", [new Blob([])], 3000, "chat.no_audio_data_captured"],
    ["without chunks", [], 3000, "chat.no_audio_data_captured"],
  ])("is refused when %s", async (_, chunks, ms, key) => {
    await expect(finishRecording(chunks, "audio/webm;codecs=opus", ms)).rejects.toEqual(new RecordingError(key as RecordingError["key"]));
  });

  it("goes out as AAC from an MP4 recorder, with its length rounded and its bytes as they were", async () => {
    const bytes = new Uint8Array([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70, 1, 2, 3]);
    const done = await finishRecording([new Blob([bytes])], "audio/mp4;codecs=mp4a.40.2", 1234.6);
    expect(done.contentType).toBe("audio/aac");
    expect(done.durationMs).toBe(1235);
    expect(done.blob.type).toBe("audio/aac");
    expect(Array.from(new Uint8Array(await done.blob.arrayBuffer()))).toEqual(Array.from(bytes));
  });
});
