#!/usr/bin/python3
"""Python's zlib as an independent permessage-deflate peer for the C++ tests.

Usage: deflate_peer.py compress|compress-final|decompress TAKEOVER INFILE OUTFILE
Each file holds one message per line, hex-encoded. "compress" writes the RFC 7692
payloads (raw deflate, sync flush, 00 00 FF FF removed) of the plain messages;
"compress-final" ends each message's deflate stream instead (RFC 7692 7.2.3.4): a
sync flush, then a final empty stored block, whose 00 00 FF FF is removed as the
tail, with a new compressor per message since the stream has ended;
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


def compress_final(messages, takeover):
    for m in messages:
        # Level 0 is what makes zlib end a stream with an empty stored block.
        c = zlib.compressobj(0, zlib.DEFLATED, -15)
        data = c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH) + c.flush(zlib.Z_FINISH)
        assert data.endswith(b"\x01" + TAIL), data[-8:].hex()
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
    work = {"compress": compress, "compress-final": compress_final, "decompress": decompress}[mode]
    with open(outfile, "w") as f:
        for item in work(items, takeover):
            f.write(item.hex() + "\n")


if __name__ == "__main__":
    main()
