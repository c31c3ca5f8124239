// Reads the URL case table and prints Node's own URL parser's answers as one JSON array:
// for every case its line number, the decoded input bytes in hex, and either the parse result
// (href, scheme, hostname) or ok: false.
//
// Usage: node reference.mjs url_cases.txt
import { readFileSync } from "node:fs";

function decodeLine(line, lineNumber) {
  const bytes = [];
  const pushUtf8 = (text) => bytes.push(...Buffer.from(text, "utf8"));
  for (let i = 0; i < line.length; ) {
    const cp = line.codePointAt(i);
    const ch = String.fromCodePoint(cp);
    if (ch !== "\\") {
      pushUtf8(ch);
      i += ch.length;
      continue;
    }
    const next = line[i + 1];
    const simple = { "\\": "\\", t: "\t", n: "\n", r: "\r", s: " " };
    if (next in simple) {
      pushUtf8(simple[next]);
      i += 2;
    } else if (next === "x" && /^[0-9A-Fa-f]{2}$/.test(line.slice(i + 2, i + 4))) {
      bytes.push(parseInt(line.slice(i + 2, i + 4), 16));
      i += 4;
    } else if (next === "u" && line[i + 2] === "{") {
      const close = line.indexOf("}", i + 3);
      const hex = close < 0 ? "" : line.slice(i + 3, close);
      if (!/^[0-9A-Fa-f]{1,6}$/.test(hex)) throw new Error(`line ${lineNumber}: bad \\u{...}`);
      pushUtf8(String.fromCodePoint(parseInt(hex, 16)));
      i = close + 1;
    } else {
      throw new Error(`line ${lineNumber}: unknown escape \\${next ?? ""}`);
    }
  }
  return Buffer.from(bytes);
}

const path = process.argv[2];
if (!path) {
  console.error("usage: node reference.mjs TABLE");
  process.exit(2);
}
// ignoreBOM keeps a leading U+FEFF in the text, as the C++ side keeps its bytes.
const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
const answers = [];
readFileSync(path, "utf8")
  .split("\n")
  .forEach((raw, index) => {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line === "" || line.startsWith("#")) return;
    const stricter = line.startsWith("!");
    // "~INPUT => HREF": only the input is parsed here; HREF is the current standard's answer.
    const lagging = line.startsWith("~");
    const input = stricter ? line.slice(1) : lagging ? line.slice(1, line.indexOf(" => ")) : line;
    const bytes = decodeLine(input, index + 1);
    const answer = { line: index + 1, input: bytes.toString("hex") };
    try {
      const url = new URL(decoder.decode(bytes));
      Object.assign(answer, {
        ok: true,
        href: url.href,
        scheme: url.protocol.slice(0, -1),
        hostname: url.hostname,
      });
    } catch {
      answer.ok = false;
    }
    answers.push(answer);
  });
process.stdout.write(JSON.stringify(answers) + "\n");
