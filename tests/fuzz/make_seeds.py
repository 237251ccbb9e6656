#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs (corpus/<target>/) from the forms the suites use.

Run from anywhere; it replaces the seed folders. The minisign seed is signed with a key
made for the occasion (python3-cryptography), as the suites' signer does.
"""
import base64
import hashlib
import io
import json
import os
import shutil
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, seeds):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i, seed in enumerate(seeds):
        if isinstance(seed, str):
            seed = seed.encode()
        with open(os.path.join(folder, "seed-%02d" % i), "wb") as f:
            f.write(seed)


write("fuzz_url", [
    "https://user:pass@example.com:8080/a/b/../c?q=1#frag",
    "http://[::1]:80/path%20x",
    "file:///C:/dir/file.txt",
    "HTTPS://EXAMPLE.com./%7Efoo",
    "http://xn--nxasmq6b.com/\u00e9",
    "http://192.168.0.257/",
    "http://0x7f.1/",
    "blob:https://a.example/uuid",
    "data:text/plain,hello world",
    "https://a.example/?a=b&c=%zz",
    "  \t http://a\nb.example/ ",
    "tzmedia://localhost/l/abc",
])

write("fuzz_path_glob", [
    "/a/**/z\0/a/b/c/z",
    "/a/*\0/a/b",
    "/a/b*.zip\0/a/backup.zip",
    "/a/b?\0/a/bc",
    "/**/**/a/**/b\0/x/a/y/b",
    "/home/u/Downloads/Qarvo/**\0/home/u/Downloads/Qarvo/x/y.zip",
])

MANIFEST = {"version": "1.2.0-ota.1", "sequence": 7, "url": "https://cdn.example/b.tar.gz",
            "signature": "c2ln", "min_binary_version": "1.2.0", "notes": "Fixes", "pub_date": "2026-01-01",
            "mandatory": False, "bundle_size": 1234}
write("fuzz_update_manifest", [
    json.dumps(MANIFEST),
    '["v",1,"u","s","1.0.0"]',
    '["v",1,"u","s","1.0.0",null,"d",false,null]',
    '{"version":"v","sequence":1,"url":"u","signature":"s","min_binary_version":"1.0.0","notes":null}',
])

write("fuzz_hotswap_meta", [
    json.dumps({"version": "1.3.0-ota.1", "sequence": 7, "min_binary_version": "1.2.0", "confirmed": False,
                "unconfirmed_launch_count": 0, "channel": None, "installed_with_binary": "1.2.0"}, indent=2),
    '{"version":"v","sequence":1,"min_binary_version":"1.0.0","confirmed":true,"unconfirmed_launch_count":3,'
    '"channel":"beta"}',
])


def minisign_seed():
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
    from cryptography.hazmat.primitives import serialization
    key = Ed25519PrivateKey.generate()
    raw = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    key_id = b"fuzzkey!"
    pubkey = base64.b64encode(b"Ed" + key_id + raw)
    data = b"\x1f\x8b bundle bytes"
    digest = hashlib.blake2b(data, digest_size=64).digest()
    sig = key.sign(digest)
    comment = b"timestamp:1\tfile:bundle.tar.gz\thashed"
    text = (b"untrusted comment: signature from tests\n" + base64.b64encode(b"ED" + key_id + sig) +
            b"\ntrusted comment: " + comment + b"\n" + base64.b64encode(key.sign(sig + comment)) + b"\n")
    return [pubkey + b"\0" + text + b"\0" + data, pubkey + b"\0" + base64.b64encode(text) + b"\0" + data]


write("fuzz_minisign", minisign_seed())


def tar_bytes(files, extra=(), mode="w", format=tarfile.PAX_FORMAT):
    """A tar of regular files (name, content), then the entries in `extra` as they are."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode, format=format) as tar:
        for name, content in files:
            info = tarfile.TarInfo(name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))
        for info in extra:
            tar.addfile(info)
    return buf.getvalue()


def tar_gz(files, extra=()):
    return tar_bytes(files, extra, mode="w:gz")


link = tarfile.TarInfo("assets/link")
link.type = tarfile.SYMTYPE
link.linkname = "/etc"
folder = tarfile.TarInfo("empty/")
folder.type = tarfile.DIRTYPE
write("fuzz_bundle_extract", [
    tar_gz([("index.html", b"<p>bundle</p>"), ("assets/app.js", b"console.log(7)")]),
    tar_gz([("./a/b/c/1", b"1"), ("a/b/d/2", b"2"), ("a/3", b"3")], [link, folder]),
])

write("fuzz_schedule", [
    "2020-01-01T00:00:00Z",
    "2030-05-06T07:08:09.123456789+01:30",
    "2020-W01-1T00:00:00-05:00",
    "2020-123T12:00Z",
    "20200101T000000,5+0100",
    '{"at":{"date":"2020-01-01T00:00:00Z","repeating":true}}',
    '{"every":{"interval":"TwoWeeks","count":2}}',
    '{"interval":{"interval":{"hour":1,"minute":30}}}',
])

write("fuzz_ws_inbound", [
    '{"type":"chat","data":{"id":1,"text":"hi"},"ref":"r1"}',
    '{"type":"x","v":[{},{},[[[]]]]}',
    '  {"type":"s","v":"[[[\\"{{"}  ',
])

write("fuzz_binding_call", [
    '{"method":"Runtime.bindingCalled","params":{"name":"__qarvo_invoke","payload":"7\\nplugin%3Asql%7Cbatch\\n'
    '{\\"db\\":\\"sqlite:chat-1.sqlite3\\",\\"statements\\":[]}","executionContextId":3},"sessionId":"S1"}',
    '{"method":"Runtime.bindingCalled","params":{"payload":"\\"\\\\\\/\\b\\f\\n\\r\\t \\u0041\\u00e9 '
    '\\ud83d\\ude00 caf\u00e9","executionContextId":3}}',
    '{"method":"Runtime.bindingCalled","params":{"payload":"x\\udc80y"}}',
])

write("fuzz_signin_callback", [
    "GET /google?code=abc&done=https%3A%2F%2Fexample.com%2Fdone HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n",
    "GET /apple?error=access_denied HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
    "a=1&b=%20+x&done=http://x/&done=y",
])

write("fuzz_media_request", [
    "GET /l/bWVkaWEtcDEvZmlsZQ HTTP/1.1\r\nHost: tzmedia.localhost\r\nx-qarvo-webview: main\r\n"
    "x-qarvo-loopback-secret: {secret}\r\nRange: bytes=0-5\r\n\r\n",
    "HEAD /r?u=https%3A%2F%2Fcdn.example%2Fa.mp4 HTTP/1.1\r\nHost: tzmedia.localhost\r\n"
    "x-qarvo-loopback-secret: {secret}\r\n\r\nGET /x HTTP/1.1\r\nHost: tzmedia.localhost\r\n\r\n",
    "POST /x HTTP/1.1\r\nHost: tzmedia.localhost\r\nContent-Length: 4\r\n\r\nbody",
    "GET /x HTTP/1.0\r\nHost: evil.example\r\n\r\n",
])

write("fuzz_instances", [
    '{\n  "labels": [\n    "work",\n    "home"\n  ]\n}',
    '[["a","B","manager"]]',
    '{"labels":[],"other":1}',
])

write("fuzz_edit_record", [
    '{"startMs":0,"maxMs":1000}',
    '[2500,3000,null]',
    json.dumps({"startMs": 1, "maxMs": 2, "reencoded": {
        "stagedId": "0f8fad5b-d9cb-469f-a165-70867728950e", "width": 640, "height": 360, "avcc": "AQID",
        "chunks": [{"offset": 0, "size": 10, "durationMs": 33, "keyframe": True}],
        "audio": {"sampleRate": 44100, "channels": 2, "config": "EhA=", "chunks": []}}}),
])

write("fuzz_staged_chunk", [
    "AAECAwQFBgcICQ==",
    "0f8fad5b-d9cb-469f-a165-70867728950e",
    "YQ==",
    "",
])


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return buf.getvalue()


manifest = json.dumps({"app": "qarvo", "categories": ["settings", "saved_phrases", "favorites", "chat_messages"],
                       "exportedAt": 1700000000000, "ownerUserId": 5, "rowCounts": {"settings": 1},
                       "version": 2}, separators=(",", ":"))
foreign = json.dumps({"categories": ["settings"], "ownerUserId": 9, "version": 2})
write("fuzz_backup_archive", [
    zip_bytes([("tables/settings.jsonl", '{"key":"privacy","value":"{}"}\n'),
               ("tables/saved_phrases.jsonl", '{"phrase":"ok","created_at":1}\n{"phrase":"x"}\n'),
               ("remote/favorites.json", '[{"profileId":"77","notes":"n","phoneNumber":"+1"},"x"]'),
               ("manifest.json", manifest)]),
    zip_bytes([("tables/conversations.jsonl",
                '{"conversation_id":"9:11","other_profile_id":"11","archived_reason":"ws_delete"}\n'),
               ("tables/messages.jsonl", '{"message_id":"m1","conversation_id":"9:11","content":"[{\\"id\\":9}]"}\n'),
               ("media/0123456789abcdef0123456789abcdef", b"\x00\x01media"),
               ("manifest.json", foreign)]),
])

write("fuzz_backup_zip", [
    zip_bytes([("tables/settings.jsonl", '{"key":"privacy","value":"{}"}\n'),
               ("remote/favorites.json", '[{"profileId":"77"}]'),
               ("media/0.bin", b"\x00\x01media"),
               ("manifest.json", manifest)]),
    zip_bytes([("manifest.json", foreign), ("tables/messages.jsonl", '{"message_id":"m1"}\n' * 40)]),
])

write("fuzz_ws_outgoing", [
    '{"type":"chat","ref":"r1","data":{"id":1,"text":"hi","list":[1,2.5,null,true]}}',
    '["typing","r2",{"to":"\\u00e9\\ud83d\\ude00"}]',
    '{"data":null,"ref":"","type":"x","other":{"deep":[[[]]]}}',
    '{"type":"a","ref":"b"}',
])

write("fuzz_version", [
    "1.5.0-ota.2\n1.5.0",
    "2.0.0-rc.1+build.5\n1.10.3",
    "1.4.9-ota.7-ota.1\n1.5.0-alpha",
    "0.0.0-0.a.-.1+x-y\n18446744073709551615.0.0",
])


hard = tarfile.TarInfo("assets/hard")
hard.type = tarfile.LNKTYPE
hard.linkname = "index.html"
write("fuzz_bundle_tar", [
    tar_bytes([("index.html", b"<p>bundle</p>"), ("assets/app.js", b"console.log(7)")]),
    tar_bytes([("./a/b/c/1", b"1"), ("a/b/d/2", b"2"), ("a/3", b"3")], [link, folder, hard]),
    tar_bytes([("d/" * 60 + "long-name.js", b"x"), ("e/" * 2 + "f", b"y")], format=tarfile.GNU_FORMAT),
    tar_bytes([("\u00e9t\u00e9/caf\u00e9.txt", b"pax names")]),
])

write("fuzz_media_served", [
    "GET /l/bWVkaWEtcDEvZmlsZQ HTTP/1.1\r\nHost: tzmedia.localhost\r\nx-qarvo-webview: main\r\n"
    "x-qarvo-loopback-secret: {secret}\r\nRange: bytes=0-5\r\n\r\n",
    "GET /l/bWVkaWEtcDEvY2xpcC5tcDQ?w=1 HTTP/1.1\r\nHost: tzmedia.localhost\r\nx-qarvo-webview: main\r\n"
    "x-qarvo-loopback-secret: {secret}\r\nRange: bytes=3-\r\n\r\n",
    "GET /r?u=https%3A%2F%2Fcdn.example%2Fa.png HTTP/1.1\r\nHost: tzmedia.localhost\r\nx-qarvo-webview: main\r\n"
    "x-qarvo-loopback-secret: {secret}\r\n\r\n",
    "HEAD /r?u=https%3A%2F%2Fcdn.example%2Fa.mp4&v=1 HTTP/1.1\r\nHost: tzmedia.localhost\r\n"
    "x-qarvo-loopback-secret: {secret}\r\nRange: bytes=0-\r\n\r\nGET /x HTTP/1.1\r\nHost: tzmedia.localhost\r\n\r\n",
])

write("fuzz_music_token", [
    '{"access_token":"BQDx-9f_Zk","token_type":"Bearer","expires_in":3600}',
    '{"access_token":"  padded  ","expires_in":1e300}',
    '{"access_token":"line\\r\\nbreak","expires_in":-5}',
    '{"access_token":"no-lifetime"}',
    '{"error":"invalid_client"}',
])
