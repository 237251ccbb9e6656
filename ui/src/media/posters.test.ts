import { describe, expect, it } from "vitest";
import { listedVideoPictures, videoPicturesOf } from "./posters";

// Outside the app the media proxy is off, so the addresses come back as they are.

describe("video posters", () => {
  it.each([
    ["a local upload's own frame, never its empty address", { url: "", localPreview: true, localPoster: "blob:frame" }, { poster: "blob:frame", video: null }],
    ["the service's thumbnail", { url: "https://m/v.mp4", thumbnailUrl: "https://m/t.jpg" }, { poster: "https://m/t.jpg", video: "https://m/v.mp4" }],
    ["no thumbnail: the video for a frame of its own", { url: "https://m/v.mp4" }, { poster: null, video: "https://m/v.mp4" }],
    ["nothing at all", null, { poster: null, video: null }],
  ])("%s", (_, body, pictures) => {
    expect(videoPicturesOf(body)).toEqual(pictures);
  });

  it("takes a listed medium's thumbnail when it names one", () => {
    expect(listedVideoPictures({ url: "https://m/v.mp4", thumbnailUrl: "https://m/t.jpg" })).toEqual({ poster: "https://m/t.jpg", video: "https://m/v.mp4" });
    expect(listedVideoPictures({ url: "https://m/v.mp4", thumbnailUrl: null })).toEqual({ poster: null, video: "https://m/v.mp4" });
  });
});
