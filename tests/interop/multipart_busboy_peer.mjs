// An independent multipart/form-data parser (busboy) over a stored request body:
// argv[2] is the request's Content-Type, the body comes on standard input. Prints one
// JSON object: the fields ({name, value}) and files ({field, name, hex}) in the
// order of their parts. File names are read as UTF-8, as browsers and curl send them,
// and keep their base name (busboy's default).
import busboy from "busboy";

const chunks = [];
process.stdin.on("data", (c) => chunks.push(c));
process.stdin.on("end", () => {
  const fields = [];
  const files = [];
  const bb = busboy({
    headers: { "content-type": process.argv[2] },
    defParamCharset: "utf8",
    limits: { parts: 10000, fields: 10000, files: 10000, fieldSize: 1 << 24 },
  });
  bb.on("field", (name, value) => fields.push({ name, value }));
  bb.on("file", (field, stream, info) => {
    const parts = [];
    stream.on("data", (d) => parts.push(d));
    stream.on("end", () => files.push({ field, name: info.filename, hex: Buffer.concat(parts).toString("hex") }));
  });
  bb.on("close", () => process.stdout.write(JSON.stringify({ fields, files })));
  bb.on("error", (e) => {
    process.stdout.write(JSON.stringify({ error: String(e) }));
  });
  bb.end(Buffer.concat(chunks));
});
