#!/usr/bin/env python3
"""Writes COUNT small media files into DIR: tagged MP3s (ID3v2 title, artist,
album, genre, year over a few MPEG frames), PNG and GIF headers, documents,
archives and files of no media type, in a fixed mix, with varied names."""
import os
import struct
import sys

ARTISTS = ["Aurora Lane", "The Quiet Hours", "Mika Strand", "Northbound", "Elsa Varga",
           "Duo Kairos", "Paper Lanterns", "Jonah Reed"]
ALBUMS = ["Harbour Lights", "First Light", "Small Rooms", "Long Way Home", "Night Trains"]
GENRES = ["Blues", "Jazz", "Rock", "Folk", "Ambient", "Pop", "Classical"]
WORDS = ["river", "morning", "glass", "winter", "signal", "garden", "echo", "paper", "north",
         "silver", "quiet", "harbour", "ember", "field", "atlas", "cinder"]
FRAME = b"\xFF\xFB\x90\x00" + bytes(413)  # MPEG 1 Layer III, 128 kbit/s, 44.1 kHz


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def text_frame(frame_id, text):
    data = b"\x03" + text.encode("utf-8")
    return frame_id.encode() + struct.pack(">I", len(data)) + b"\x00\x00" + data


def mp3(i):
    title = " ".join(WORDS[(i * k + 3) % len(WORDS)].capitalize() for k in (1, 2, 5))
    frames = (text_frame("TIT2", title) + text_frame("TPE1", ARTISTS[i % len(ARTISTS)]) +
              text_frame("TALB", ALBUMS[i % len(ALBUMS)]) + text_frame("TCON", GENRES[i % len(GENRES)]) +
              text_frame("TYER", str(1970 + i % 50)))
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames) + 16) + frames + bytes(16)
    return tag + FRAME * (20 + i % 60)


def png(i):
    w, h = 320 + i % 1600, 200 + i % 900
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", w, h) +
            b"\x08\x06\x00\x00\x00" + bytes(4) + bytes(100 + i % 3000))


def gif(i):
    return b"GIF89a" + struct.pack("<HH", 64 + i % 500, 48 + i % 400) + b"\xF7\x00\x00" + bytes(200)


KINDS = [("mp3", mp3), ("mp3", mp3), ("mp3", mp3), ("mp3", mp3), ("png", png), ("gif", gif),
         ("pdf", lambda i: b"%PDF-1.4\n" + bytes(500 + i % 4000)),
         ("txt", lambda i: b"notes " * (10 + i % 100)),
         ("zip", lambda i: b"PK\x03\x04" + bytes(1000 + i % 9000)),
         ("dat", lambda i: bytes(64 + i % 512))]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_media.py DIR COUNT")
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    for i in range(count):
        ext, make = KINDS[i % len(KINDS)]
        name = "%s %s %05d.%s" % (WORDS[i % len(WORDS)].capitalize(), WORDS[(i // 7) % len(WORDS)], i, ext)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(make(i))


if __name__ == "__main__":
    main()
