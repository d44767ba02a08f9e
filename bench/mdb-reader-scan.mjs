// Reads a whole table with the npm package mdb-reader, as the peer of
// `jetdb export`, without printing a line per row: every value is touched
// (text lengths summed, other values counted) so that none of the reading is
// skipped, and one summary line is printed. The rows come from one getData() call, the
// package's own way of reading a table (it holds them all; reading in chunks
// with rowOffset re-walks the table from its start for each chunk).
// Usage: node mdb-reader-scan.mjs FILE TABLE
import { readFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const peers = path.join(here, "..", "tools", "peers", "node_modules", "mdb-reader", "lib", "node", "index.js");
const { default: MDBReader } = await import(pathToFileURL(peers).href);

const [file, tableName] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const table = reader.getTable(tableName);
let rows = 0;
let chars = 0;
for (const row of table.getData()) {
  for (const v of Object.values(row)) {
    if (v === null || v === undefined) continue;
    chars += typeof v === "string" ? v.length : 1;
  }
  ++rows;
}
console.log(`${rows} rows, ${chars} characters`);
