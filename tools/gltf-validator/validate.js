// Validates .gltf and .glb files with the Khronos validator and prints each
// report as JSON (one file: the report alone; several: "FILE: report", a
// line each); exits 1 when a report has errors, 2 when it cannot run.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

const files = process.argv.slice(2);
if (files.length === 0) {
  console.error('usage: node validate.js FILE.gltf|FILE.glb ...');
  process.exit(2);
}

function validate(file) {
  const dir = path.dirname(file);
  return validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 100,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(dir, decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  });
}

(async () => {
  let errors = false;
  for (const file of files) {
    const report = await validate(file);
    const issues = JSON.stringify(report.issues);
    console.log(files.length === 1 ? issues : file + ': ' + issues);
    if (report.issues.numErrors > 0) errors = true;
  }
  process.exit(errors ? 1 : 0);
})().catch((error) => {
  console.error('validator failed: ' + error);
  process.exit(2);
});
