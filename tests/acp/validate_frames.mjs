// Checks the lines a client wrote to an agent against the protocol's JSON schema as the
// SDK package ships it (schema/v1/schema.json, its "Client" message branch). Reads a JSON
// array of lines (strings) from the file named by the first argument; prints one JSON
// report per invalid line and exits 1 when there is any.
//
// The schema uses a small set of keywords; this checker implements exactly those
// (type, $ref, properties, required, additionalProperties, const, enum, allOf, anyOf,
// oneOf, not, items, minimum, maximum, minLength) and treats annotations (format,
// discriminator, defaults, x-…) as such.
import fs from "node:fs";
import path from "node:path";

const schemaPath = path.join(path.dirname(new URL(import.meta.url).pathname), "node_modules",
  "@agentclientprotocol", "sdk", "schema", "v1", "schema.json");
const root = JSON.parse(fs.readFileSync(schemaPath, "utf8"));
const client = root.anyOf.find((branch) => branch.title === "Client");
if (!client) throw new Error("the schema has no Client message branch");

const typeOf = (v) => v === null ? "null" : Array.isArray(v) ? "array"
  : Number.isInteger(v) ? "integer" : typeof v;
const equal = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Answers a list of problems (empty when the value fits).
function check(schema, value, at) {
  if (schema === true || schema === undefined) return [];
  if (schema === false) return [`${at}: nothing is allowed here`];
  if (schema.$ref) {
    const name = schema.$ref.replace("#/$defs/", "");
    const target = root.$defs[name];
    if (!target) return [`${at}: unknown reference ${schema.$ref}`];
    const found = check(target, value, at);
    if (found.length) return found;
  }
  const problems = [];
  if (schema.type) {
    const types = Array.isArray(schema.type) ? schema.type : [schema.type];
    const actual = typeOf(value);
    const fits = types.some((t) => t === actual || (t === "number" && actual === "integer"));
    if (!fits) return [`${at}: expected ${types.join("|")}, found ${actual}`];
  }
  if ("const" in schema && !equal(schema.const, value)) problems.push(`${at}: expected ${JSON.stringify(schema.const)}`);
  if (schema.enum && !schema.enum.some((e) => equal(e, value))) problems.push(`${at}: not one of the allowed values`);
  if (typeof value === "number") {
    if (schema.minimum !== undefined && value < schema.minimum) problems.push(`${at}: below ${schema.minimum}`);
    if (schema.maximum !== undefined && value > schema.maximum) problems.push(`${at}: above ${schema.maximum}`);
  }
  if (typeof value === "string" && schema.minLength !== undefined && value.length < schema.minLength)
    problems.push(`${at}: shorter than ${schema.minLength}`);
  if (typeOf(value) === "object") {
    for (const key of schema.required ?? []) if (!(key in value)) problems.push(`${at}: missing ${key}`);
    for (const [key, v] of Object.entries(value)) {
      if (schema.properties && key in schema.properties) problems.push(...check(schema.properties[key], v, `${at}.${key}`));
      else if (schema.additionalProperties !== undefined) problems.push(...check(schema.additionalProperties, v, `${at}.${key}`));
    }
  }
  if (Array.isArray(value) && schema.items) value.forEach((v, i) => problems.push(...check(schema.items, v, `${at}[${i}]`)));
  for (const sub of schema.allOf ?? []) problems.push(...check(sub, value, at));
  if (schema.anyOf && !schema.anyOf.some((sub) => check(sub, value, at).length === 0))
    problems.push(`${at}: fits none of ${schema.anyOf.map((s) => s.title ?? s.$ref ?? "?").join(", ")}`);
  if (schema.oneOf) {
    const fitting = schema.oneOf.filter((sub) => check(sub, value, at).length === 0).length;
    if (fitting !== 1) problems.push(`${at}: fits ${fitting} of the exclusive alternatives`);
  }
  if (schema.not && check(schema.not, value, at).length === 0) problems.push(`${at}: matches a forbidden form`);
  return problems;
}

// The generic message schema accepts any known params for any method, so each line is
// also checked against the definition that names its method (x-method) on the agent side,
// and each response against the client-side responses.
const byMethod = new Map();
const responses = [];
for (const [name, def] of Object.entries(root.$defs)) {
  if (def["x-side"] === "agent" && /(Request|Notification)$/.test(name)) byMethod.set(def["x-method"], name);
  if (def["x-side"] === "client" && name.endsWith("Response")) responses.push({ $ref: `#/$defs/${name}` });
}

function checkLine(message) {
  const problems = check({ ...client, required: ["jsonrpc"] }, message, "$");
  if (typeof message.method === "string" && byMethod.has(message.method))
    problems.push(...check({ $ref: `#/$defs/${byMethod.get(message.method)}` }, message.params, "$.params"));
  if (!("method" in message) && "result" in message &&
      !responses.some((r) => check(r, message.result, "$.result").length === 0))
    problems.push("$.result: fits no response a client sends");
  return problems;
}

const lines = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
let invalid = 0;
for (const line of lines) {
  const problems = checkLine(JSON.parse(line));
  if (problems.length) {
    invalid++;
    console.log(JSON.stringify({ line: line.slice(0, 300), problems: problems.slice(0, 5) }));
  }
}
process.exit(invalid ? 1 : 0);
