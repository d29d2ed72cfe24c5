// Outside check of the standalone terminal emulator: the public npm clients zkteco-js and
// node-zklib connect to it and read its users, attendance records and (zkteco-js) its clock.
// Usage: node zkemu_npm_check.js <port> <node_modules folder>. Prints one line per finding;
// the C++ test compares them with what the emulator holds. Run with TZ pinned.
'use strict';
const path = require('path');

const [, , portText, modules] = process.argv;
const port = Number(portText);

function pad(n) {
  return String(n).padStart(2, '0');
}

function stamp(value) {
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return 'invalid';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function describe(e) {
  if (!e) return 'unknown error';
  const inner = e.err || e;
  return `${inner.message || ''} ${inner.stack ? inner.stack.split('\n').slice(0, 3).join(' | ') : JSON.stringify(e)}`;
}

function list(result) {
  if (Array.isArray(result)) return result;
  if (result && Array.isArray(result.data)) return result.data;
  return [];
}

async function check(name, device, readTime) {
  await device.createSocket();
  // The clock first: these clients take the first bytes that arrive as the answer to a simple
  // command, so after a bulk read in slices the slice's closing CMD_ACK_OK would be taken for it.
  if (readTime) console.log(`TIME ${name} ${stamp(await device.getTime())}`);
  const users = list(await device.getUsers());
  console.log(`USERS ${name} ${users.length}`);
  for (const u of users) console.log(`USER ${name} ${u.uid} ${u.userId} ${u.name.replace(/ /g, '_')} ${u.role} ${u.cardno}`);
  const records = list(await device.getAttendances());
  console.log(`RECORDS ${name} ${records.length}`);
  for (const r of records) console.log(`RECORD ${name} ${r.deviceUserId !== undefined ? r.deviceUserId : r.user_id} ${stamp(r.recordTime !== undefined ? r.recordTime : r.record_time)}`);
  await device.disconnect();
  console.log(`DONE ${name}`);
}

(async () => {
  const Zkteco = require(path.join(modules, 'zkteco-js'));
  const ZKLib = require(path.join(modules, 'node-zklib'));
  try {
    await check('zkteco-js', new Zkteco('127.0.0.1', port, 10000, 5000), true);
  } catch (e) {
    console.log(`ERROR zkteco-js ${describe(e)}`);
  }
  try {
    await check('node-zklib', new ZKLib('127.0.0.1', port, 10000, 4000), false);
  } catch (e) {
    console.log(`ERROR node-zklib ${describe(e)}`);
  }
  process.exit(0);
})();
