#!/usr/bin/python3
"""Python's zlib as an independent permessage-deflate peer for the C++ tests.

Usage: deflate_peer.py compress|decompress TAKEOVER INFILE OUTFILE
Each file holds one message per line, hex-encoded. "compress" writes the RFC 7692
payloads (raw deflate, sync flush, 00 00 FF FF removed) of the plain messages;
"decompress" writes the messages of the payloads. TAKEOVER is 1 to keep one
compressor or decompressor for the whole stream, 0 for a new one per message.
"""
import sys
import zlib

TAIL = b"\x00\x00\xff\xff"


def compress(messages, takeover):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    for m in messages:
        if not takeover:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
        data = c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH)
        assert data.endswith(TAIL), data.hex()
        yield data[:-4]


def decompress(payloads, takeover):
    d = zlib.decompressobj(-15)
    for p in payloads:
        if not takeover:
            d = zlib.decompressobj(-15)
        out = d.decompress(p + TAIL)
        assert not d.unconsumed_tail and not d.unused_data
        yield out


def main():
    mode, takeover, infile, outfile = sys.argv[1], sys.argv[2] == "1", sys.argv[3], sys.argv[4]
    with open(infile) as f:
        items = [bytes.fromhex(line.strip()) for line in f]
    work = compress if mode == "compress" else decompress
    with open(outfile, "w") as f:
        for item in work(items, takeover):
            f.write(item.hex() + "\n")


if __name__ == "__main__":
    main()
