import { describe, expect, it } from "vitest";
import { albumItemSighting } from "./itemSightings";

// Which album item a reaction, a reply or a quote of one names, and the address its
// thumbnail is kept from.

const photo = "https://media.example/albums/77/11.jpg?sig=a";

describe("the album item a message is about", () => {
  it.each([
    ["a reaction with the item's preview", "AlbumContentReaction", { albumId: 77, albumContentId: 11, previewUrl: photo }, { albumId: "77", contentId: "11", address: photo, contentType: null }],
    [
      "a reply with its type and view state",
      "AlbumContentReply",
      { albumId: "77", albumContentId: "12", albumContentReply: "Nice", contentType: "video/mp4", thumbnailUrl: photo, remainingViews: 2, isViewable: true },
      { albumId: "77", contentId: "12", address: photo, contentType: "video/mp4", remainingViews: 2, isViewable: true },
    ],
    ["the preview before the full picture", "AlbumContentReaction", { albumId: 77, albumContentId: 11, url: "https://media.example/full.jpg", previewUrl: photo }, { address: photo }],
    ["a stored quote's item and picture", "AlbumContentReply", { albumId: 77, albumItemId: 11, image: photo }, { contentId: "11", address: photo }],
    ["a quote's picture that is only a hash", "AlbumContentReply", { albumId: 77, albumItemId: 11, image: "0123456789abcdef" }, null],
    ["no address: nothing to keep", "AlbumContentReaction", { albumId: 77, albumContentId: 11 }, null],
    ["an address of another scheme", "AlbumContentReaction", { albumId: 77, albumContentId: 11, previewUrl: "file:///etc/passwd" }, null],
    ["no album", "AlbumContentReaction", { albumContentId: 11, previewUrl: photo }, null],
    ["an item id that is not a number", "AlbumContentReply", { albumId: 77, albumContentId: "../11", previewUrl: photo }, null],
    ["another kind", "Image", { albumId: 77, albumContentId: 11, url: photo }, null],
    ["no body", "AlbumContentReaction", null, null],
  ])("%s", (_, type, body, expected) => {
    const found = albumItemSighting({ type, body });
    if (expected === null) expect(found).toBeNull();
    else expect(found).toMatchObject(expected);
  });
});
