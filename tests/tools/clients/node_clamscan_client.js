// Drives a daemon through the Node `clamscan` package and prints what the package returns, one
// line per call, in a form that two daemons on the same signatures answer alike: results as JSON
// with lists sorted where the order is the file system's, the version reduced to its shape,
// errors by their message.
//
// Usage: node node_clamscan_client.js MODULE_DIR SOCKET CLEAN_FILE INFECTED_FILE FOLDER STREAM_FILE
// The daemon is reached only through SOCKET: no local scanning program is used as a fallback.
'use strict';
const fs = require('fs');
const path = require('path');
const { Readable } = require('stream');

const [moduleDir, socket, clean, infected, folder, streamFile] = process.argv.slice(2);
const NodeClam = require(path.join(moduleDir, 'node_modules', 'clamscan'));

function sortedDeep(value) {
    if (Array.isArray(value)) {
        return value.map(sortedDeep).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
    }
    if (value && typeof value === 'object') {
        const out = {};
        for (const key of Object.keys(value).sort()) out[key] = sortedDeep(value[key]);
        return out;
    }
    return value;
}

// The program's name and version differ by design; the fields after them are what clients split
// the reply into.
function versionShape(text) {
    const line = String(text).replace(/[\0\n]$/, '');
    const fields = line.split('/');
    if (fields.length === 3 && /^[0-9]+$/.test(fields[1]) && fields[2]) return 'VERSION/DBVERSION/DBDATE';
    if (fields.length === 1 && line && !/[\0\n]/.test(line)) return 'VERSION';
    return `unexpected: ${JSON.stringify(text)}`;
}

async function show(label, call) {
    let result;
    try {
        result = sortedDeep(await call());
    } catch (error) {
        result = { raised: String(error && error.message).split(socket).join('SOCKET') };
    }
    console.log(`${label}: ${JSON.stringify(result)}`);
}

async function scanner(multiscan) {
    return new NodeClam().init({
        preference: 'clamdscan',
        clamscan: { active: false },
        clamdscan: { socket, localFallback: false, multiscan, timeout: 60000 },
    });
}

// scanDir with an end callback and no per-file callback hands the whole folder to the daemon.
function scanDirWhole(clam, dir) {
    return new Promise((resolve, reject) => {
        clam.scanDir(dir, (error, goodFiles, badFiles, viruses, numGoodFiles) => {
            if (error) reject(error);
            else resolve({ goodFiles, badFiles, viruses, numGoodFiles });
        });
    });
}

(async () => {
    const infectedBytes = fs.readFileSync(streamFile);
    for (const multiscan of [false, true]) {
        const mode = multiscan ? 'multiscan' : 'scan';
        let clam;
        try {
            clam = await scanner(multiscan);
        } catch (error) {
            console.log(`${mode} init: ${JSON.stringify({ raised: String(error && error.message) })}`);
            continue;
        }
        await show(`${mode} ping`, () => clam.ping().then(() => 'answered'));
        await show(`${mode} getVersion`, () => clam.getVersion().then(versionShape));
        await show(`${mode} isInfected clean`, () => clam.isInfected(clean));
        await show(`${mode} isInfected infected`, () => clam.isInfected(infected));
        await show(`${mode} scanDir whole`, () => scanDirWhole(clam, folder));
        await show(`${mode} scanDir file by file`, () => clam.scanDir(folder));
        await show(`${mode} scanStream infected`, () => clam.scanStream(Readable.from([infectedBytes])));
        await show(`${mode} scanStream clean`, () =>
            clam.scanStream(Readable.from([Buffer.from('nothing to see here'.repeat(1000))])));
    }
})();
