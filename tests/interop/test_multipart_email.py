"""Our multipart/form-data decoder against an independent parser: the MIME parser of
Python's standard library (email, HTTP policy).

Random bodies as browsers and curl build them (binary content with line ends,
dashes and near-boundaries inside, empty parts, file names with folders and
non-ASCII letters) go through vrx_multipart_tool in random read block sizes; the
fields and files it reports must be what the email package sees, with our rules
for file names applied (base name only; no file name: a field; "." and "..": skipped)
and for storing them (the files are reported after the fields, once the whole body
was read; a body that names a file twice is refused and keeps no file).
"""
import email
import email.policy
import os
import random
import re
import subprocess
import tempfile
import unittest

TOOL = os.path.join(os.environ.get("VRX_BUILD_DIR", "build/asan"), "tests", "vrx_multipart_tool")
BCHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'()+_-./:=?"


def base_name(name):
    name = name.replace("\\", "/").rsplit("/", 1)[-1]
    return "" if name in ("", ".", "..") else name


def quoted(text):
    # What browsers do with a quote in a name (HTML's form-data encoding).
    return '"' + text.replace('"', "%22").replace("\r", "%0D").replace("\n", "%0A") + '"'


def random_content(rng, boundary):
    pieces = [b"\r\n", b"--", b"\r\n--", b"\r", b"\n", b"\r\n\r\n", b"x--" + boundary + b"x",
              b"\r\n--" + boundary[:-1], b"\r\n--" + boundary + b"x", b"\r\n--" + boundary + b"-x"]
    out = b""
    for _ in range(rng.choice([0, 1, 2, 5, 20])):
        out += rng.choice(pieces) if rng.random() < 0.5 else rng.randbytes(rng.choice([1, 3, 64, 1000]))
    return out


def splits_content(content, boundary):
    """Whether either parser would take a line of the content for a delimiter. The
    email package also takes one behind a bare CR or LF, or ended by one: content we
    keep whole by design, so such bodies are left out; and content that holds a real
    delimiter is no content at all."""
    data = b"\r\n" + content + b"\r\n"
    for found in re.finditer(re.escape(b"--" + boundary), data):
        if data[found.start() - 1:found.start()] not in (b"\r", b"\n"):
            continue
        rest = data[found.end():]
        if re.match(rb"(--)?[ \t]*(\r\n|\r|\n|$)", rest):
            return True
        if data[found.start() - 2:found.start()] == b"\r\n" and re.match(rb"--|[ \t]*\r\n", rest):
            return True
    return False


def random_part(rng, boundary):
    names = ["a", "field one", "nämé", "x\"y", "日本", "up"]
    files = [None, None, "", "a.txt", "../../etc/x", "dir/sub/b.bin", "Grüße.txt", "..", "c d.dat"]
    name, filename = rng.choice(names), rng.choice(files)
    while True:
        content = random_content(rng, boundary)
        if not splits_content(content, boundary):
            break
    head = "Content-Disposition: form-data; name=" + quoted(name)
    if filename is not None:
        head += "; filename=" + quoted(filename)
    if rng.random() < 0.3:
        head += "\r\nContent-Type: application/octet-stream"
    return head.encode() + b"\r\n\r\n" + content


def build_body(rng, boundary):
    parts = [random_part(rng, boundary) for _ in range(rng.randint(1, 6))]
    body = b"".join(b"--" + boundary + b"\r\n" + part + b"\r\n" for part in parts)
    return body + b"--" + boundary + b"--\r\n"


def email_view(boundary, body):
    """What the email package finds, after our rules: (events, refused, files)."""
    message = email.message_from_bytes(
        b'Content-Type: multipart/form-data; boundary="' + boundary + b'"\r\n\r\n' + body,
        policy=email.policy.HTTP)
    fields, stored, files = [], [], {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition") or ""
        filename = part.get_filename()
        data = part.get_payload(decode=True)
        if filename:
            filename = base_name(filename)
            if filename in files:
                return fields, True, {}  # the second file of a name: refused there
            if filename:
                stored.append(("file", filename))
                files[filename] = data
        elif name:
            fields.append(("field", name, data))
    return fields + stored, False, files


def our_view(boundary, body, folder, block):
    result = subprocess.run([TOOL, '"' + boundary.decode() + '"', folder, str(block)],
                            input=body, capture_output=True, timeout=60)
    events = []
    for line in result.stdout.decode().splitlines():
        kind, *fields = line.split(" ")
        if kind == "error":
            assert result.returncode == 2 and line.endswith("File exists"), line
            continue
        values = [bytes.fromhex(f) if f != "-" else b"" for f in fields]
        if kind == "field":
            events.append(("field", values[0].decode(), values[1]))
        elif kind == "file":
            events.append(("file", values[0].decode()))
        else:
            raise AssertionError(line)
    files = {}
    for entry in os.listdir(folder):
        with open(os.path.join(folder, entry), "rb") as f:
            files[entry] = f.read()
    return result.returncode, events, files


class MultipartAgainstEmail(unittest.TestCase):
    def test_random_bodies_give_what_the_email_package_sees(self):
        rng = random.Random(7578)
        for round_ in range(150):
            boundary = "".join(rng.choice(BCHARS) for _ in range(rng.randint(1, 40))).encode()
            body = build_body(rng, boundary)
            block = rng.choice([1, 2, 7, 64, 100000])
            with self.subTest(round=round_, block=block), tempfile.TemporaryDirectory() as folder:
                code, events, files = our_view(boundary, body, folder, block)
                expected, refused, expected_files = email_view(boundary, body)
                self.assertEqual(code, 2 if refused else 0)
                self.assertEqual((events, files), (expected, expected_files))


if __name__ == "__main__":
    unittest.main()
