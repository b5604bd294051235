// jsondiffpatch's delta of two JSON files, as `zelkor state diff OLD NEW` is run: read both,
// diff them, print the delta with a 2-space indent.
import { readFileSync } from "node:fs";
import { diff } from "jsondiffpatch";

const [oldPath, newPath] = process.argv.slice(2);
const delta = diff(JSON.parse(readFileSync(oldPath, "utf8")), JSON.parse(readFileSync(newPath, "utf8")));
process.stdout.write(JSON.stringify(delta ?? {}, null, 2) + "\n");
