// Whole files as bytes, straight from the page (images, downloads, uploads).
import { shellCall } from '../bridge.js';

const CHUNK = 0x8000;

/** Bytes to base64, the form in which they cross the bridge. */
export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

export function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new TypeError('writeFile takes bytes or a text');
}

/** Answers the file's bytes as a Uint8Array. */
export async function readFile(path) {
  return fromBase64(await shellCall('fs', 'read_file', { path }));
}

/** Replaces the file with `data` (bytes, or a text written as UTF-8). */
export async function writeFile(path, data) {
  await shellCall('fs', 'write_file', { path, data: toBase64(asBytes(data)) });
}

/** Writes `data` as a new file only; a taken name fails with "(os error 17)" and is left as it is. */
export async function createNewFile(path, data) {
  await shellCall('fs', 'write_file', { path, data: toBase64(asBytes(data)), createNew: true });
}

/** The size of a file in bytes, without reading it. */
export function fileSize(path) {
  return shellCall('fs', 'size', { path });
}
