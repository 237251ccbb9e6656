import { describe } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { makeNetworkApi, type NetworkApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;

describe("profile network calls", () => {
  catalogueTable<NetworkApi>(makeNetworkApi, {
    getProfileReputation: {
      run: (a) => a.getProfileReputation("3"),
      sends: { method: "GET", path: v1("/profiles/3/reputation"), query: {} },
      answer: { level: 2, knownByMe: true },
      gives: { level: 2, knownByMe: true },
      failure: "profile_network.errors.load_failed",
    },
    "setPersonallyKnown yes": {
      run: (a) => a.setPersonallyKnown("3", true),
      sends: { method: "PUT", path: v1("/profiles/3/known"), query: {} },
      failure: "profile_network.errors.known_failed",
    },
    "setPersonallyKnown no": {
      run: (a) => a.setPersonallyKnown("3", false),
      sends: { method: "DELETE", path: v1("/profiles/3/known"), query: {} },
      failure: "profile_network.errors.known_failed",
    },
    getProfileLinks: {
      run: (a) => a.getProfileLinks("3"),
      sends: { method: "GET", path: v1("/profiles/3/links"), query: {} },
      answer: { status: "none" },
      failure: "profile_network.errors.load_failed",
    },
    getMyProfileLinks: {
      run: (a) => a.getMyProfileLinks(),
      sends: { method: "GET", path: v1("/me/links"), query: {} },
      answer: { items: [] },
      failure: "profile_network.errors.load_failed",
    },
    requestProfileLink: {
      run: (a) => a.requestProfileLink("3"),
      sends: { method: "PUT", path: v1("/profiles/3/link"), query: {} },
      answer: { status: "requested" },
      gives: "requested",
      failure: "profile_network.errors.link_failed",
    },
    removeProfileLink: {
      run: (a) => a.removeProfileLink("3"),
      sends: { method: "DELETE", path: v1("/profiles/3/link"), query: {} },
      gives: "none",
      failure: "profile_network.errors.link_failed",
    },
    getProfilePartner: {
      run: (a) => a.getProfilePartner("3"),
      sends: { method: "GET", path: v1("/profiles/3/partner"), query: {} },
      answer: { status: "none" },
      failure: "profile_partner.errors.load_failed",
    },
    getMyPartner: {
      run: (a) => a.getMyPartner(),
      sends: { method: "GET", path: v1("/me/partner"), query: {} },
      answer: {},
      failure: "profile_partner.errors.load_failed",
    },
    requestPartner: {
      run: (a) => a.requestPartner("3"),
      sends: { method: "PUT", path: v1("/profiles/3/partner"), query: {} },
      answer: { status: "offered" },
      gives: "offered",
      failure: "profile_partner.errors.failed",
    },
    removePartner: {
      run: (a) => a.removePartner("3"),
      sends: { method: "DELETE", path: v1("/profiles/3/partner"), query: {} },
      gives: "none",
      failure: "profile_partner.errors.failed",
    },
  });
});
