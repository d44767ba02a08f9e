// Prints a table's rows as read by the npm package mdb-reader, one JSON object
// a line (dates ISO 8601, binary base64), or the table names without TABLE.
// Usage: node mdb-reader-json.mjs FILE [TABLE]
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, table] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
if (!table) {
  for (const name of reader.getTableNames({ normalTables: true, systemTables: true }))
    console.log(name);
} else {
  const out = [];
  for (const row of reader.getTable(table).getData()) {
    const obj = {};
    for (const [k, v] of Object.entries(row)) {
      if (v instanceof Date) obj[k] = v.toISOString();
      else if (Buffer.isBuffer(v)) obj[k] = v.toString("base64");
      else if (typeof v === "bigint") obj[k] = v.toString();
      else obj[k] = v;
    }
    out.push(JSON.stringify(obj));
  }
  if (out.length) process.stdout.write(out.join("\n") + "\n");
}
