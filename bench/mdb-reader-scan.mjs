// Reads a whole table with the npm package mdb-reader, as the peer of
// `jetdb export`, without printing a line per row: every value is touched
// (its text length summed) so that none of the reading is skipped, and one
// summary line is printed. Rows are read in chunks of 10,000 (getData's
// rowOffset/rowLimit) so that the peer is not charged for holding the whole
// table as objects at once.
// Usage: node mdb-reader-scan.mjs FILE TABLE
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const peers = path.join(here, "..", "tools", "peers", "node_modules", "mdb-reader", "lib", "node", "index.js");
const { default: MDBReader } = await import(pathToFileURL(peers).href);

const [file, tableName] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const table = reader.getTable(tableName);
const total = table.rowCount;
const chunk = 10000;
let rows = 0;
let chars = 0;
for (let offset = 0; offset < total; offset += chunk) {
  for (const row of table.getData({ rowOffset: offset, rowLimit: chunk })) {
    for (const v of Object.values(row)) {
      if (v === null || v === undefined) continue;
      chars += v instanceof Date ? 1 : String(v).length;
    }
    ++rows;
  }
}
console.log(`${rows} rows, ${chars} characters`);
