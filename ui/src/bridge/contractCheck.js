// The check every test stand-in of a backend command makes: the call against the command's
// contract (commandContract.json, written from the command table), and an answer the
// stand-in gives against the declared answer shape. Plain JavaScript with no imports, so
// that the end-to-end harness can also put these functions into the page as they stand.

// The first place where `value` does not have `shape`, as a sentence, or null when it fits.
export function shapeFault(shape, value, path) {
  const at = path ? '`' + path + '`' : 'the value';
  const isInt = (v) => typeof v === 'number' && Number.isInteger(v);
  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const want = {
    string: 'a string',
    bool: 'a boolean',
    int: 'an integer',
    uint: 'a non-negative integer',
    number: 'a number',
    null: 'null',
    object: 'an object',
    map: 'an object',
    record: 'an object',
    list: 'a list',
    channel: 'a channel',
    bytes: 'raw bytes',
  };
  const wrong = () => `${at} should be ${want[shape.type]}, not ${value === null ? 'null' : Array.isArray(value) ? 'a list' : typeof value}`;
  switch (shape.type) {
    case 'any':
      return null;
    case 'string':
      return typeof value === 'string' ? null : wrong();
    case 'channel':
      return typeof value === 'string' && value.startsWith('__CHANNEL__:') ? null : wrong();
    case 'bool':
      return typeof value === 'boolean' ? null : wrong();
    case 'int':
      return isInt(value) ? null : wrong();
    case 'uint':
      return isInt(value) && value >= 0 ? null : wrong();
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? null : wrong();
    case 'null':
      return value === null ? null : wrong();
    case 'object':
      return isObject(value) ? null : wrong();
    case 'bytes':
      return Array.isArray(value) && value.every((b) => isInt(b) && b >= 0 && b <= 255) ? null : wrong();
    case 'list': {
      if (!Array.isArray(value)) return wrong();
      for (let i = 0; i < value.length; i++) {
        const f = shapeFault(shape.of, value[i], `${path}[${i}]`);
        if (f) return f;
      }
      return null;
    }
    case 'map': {
      if (!isObject(value)) return wrong();
      for (const [k, v] of Object.entries(value)) {
        const f = shapeFault(shape.of, v, path ? `${path}.${k}` : k);
        if (f) return f;
      }
      return null;
    }
    case 'record': {
      if (!isObject(value)) return wrong();
      for (const [k, field] of Object.entries(shape.fields)) {
        const p = path ? `${path}.${k}` : k;
        if (!(k in value) || value[k] === null) {
          if (field.optional) continue;
          if (!(k in value)) return '`' + p + '` is missing';
        }
        const f = shapeFault(field.shape, value[k], p);
        if (f) return f;
      }
      if (!shape.open)
        for (const k of Object.keys(value))
          if (!(k in shape.fields)) return '`' + (path ? `${path}.${k}` : k) + '` is not a known key';
      return null;
    }
    case 'union':
      return shape.of.some((s) => !shapeFault(s, value, path)) ? null : `${at} fits none of its declared shapes`;
    default:
      return `${at} has an unknown declared shape ${shape.type}`;
  }
}

// The fault of one call as it would travel over the bridge (undefined keys left out, a
// channel as its text, NaN as null), or null when the command takes it. The shell's own
// plugin commands ("plugin:…") are not in the command table and are not checked here.
export function callFault(contract, cmd, args) {
  if (typeof cmd === 'string' && cmd.startsWith('plugin:')) return null;
  const c = Object.prototype.hasOwnProperty.call(contract, cmd) ? contract[cmd] : undefined;
  if (!c) return `The command ${cmd} is not in the command table.`;
  let sent;
  if (c.args.type === 'bytes' && (args instanceof ArrayBuffer || ArrayBuffer.isView(args))) {
    sent = Array.from(new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer));
  } else {
    sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
  }
  const fault = shapeFault(c.args, sent, '');
  return fault ? `The arguments of ${cmd} do not fit its contract ${c.contract}: ${fault}.` : null;
}

// The fault of an answer a stand-in gives for `cmd`, or null when it has the declared shape.
export function answerFault(contract, cmd, value) {
  if (typeof cmd === 'string' && cmd.startsWith('plugin:')) return null;
  const c = Object.prototype.hasOwnProperty.call(contract, cmd) ? contract[cmd] : undefined;
  if (!c) return `The command ${cmd} is not in the command table.`;
  const sent = value === undefined ? null : JSON.parse(JSON.stringify(value));
  const fault = shapeFault(c.answer, sent, '');
  return fault ? `The stand-in's answer to ${cmd} does not fit its contract ${c.contract}: ${fault}.` : null;
}
