// Writes small FITS files for the tests and the fixture script: header cards padded to
// 2880-byte blocks, then big-endian pixels padded the same way.

export function fitsBytes(cards: Record<string, string | number | boolean>, pixels: number[], bitpix: number, dropDataBytes = 0): Uint8Array {
  const card = (k: string, v: string | number | boolean) => {
    const value = typeof v === 'string' ? `'${v}'` : typeof v === 'boolean' ? (v ? 'T' : 'F') : String(v);
    return `${k.padEnd(8)}= ${value.padStart(20)}`.padEnd(80);
  };
  let head = card('SIMPLE', true) + card('BITPIX', bitpix);
  for (const [k, v] of Object.entries(cards)) head += card(k, v);
  head += 'END'.padEnd(80);
  head = head.padEnd(Math.ceil(head.length / 2880) * 2880);
  const size = Math.abs(bitpix) / 8;
  const dataLen = Math.ceil((pixels.length * size) / 2880) * 2880;
  const out = new Uint8Array(head.length + dataLen - dropDataBytes);
  for (let i = 0; i < head.length; i++) out[i] = head.charCodeAt(i);
  const data = new DataView(new ArrayBuffer(dataLen));
  pixels.forEach((p, i) => {
    const at = i * size;
    if (bitpix === 8) data.setUint8(at, p);
    else if (bitpix === 16) data.setInt16(at, p);
    else if (bitpix === 32) data.setInt32(at, p);
    else if (bitpix === 64) data.setBigInt64(at, BigInt(p));
    else if (bitpix === -32) data.setFloat32(at, p);
    else data.setFloat64(at, p);
  });
  out.set(new Uint8Array(data.buffer).subarray(0, dataLen - dropDataBytes), head.length);
  return out;
}
