/*
 * Checks parsed answers against a rule table and appends the accepted members to one string as
 * compact JSON, stopping at the first refusal. Each object passes through write_members, which
 * reaches nested objects again by way of write_value, write_list and write_record. read_record
 * parses the finished string back into a value. write_record_text instead writes top-level list
 * elements while the text is still being parsed, then places the finished lists inside the
 * surrounding record. A field's position in the table is the shared index that ties together its
 * rule, the member found for it and its streamed list.
 */
#include "core/lab/record.hpp"

#include <optional>
#include <string>

#include "core/base/json.hpp"

namespace tep_core::lab {

namespace {

// The written elements of the top-level record lists that were streamed, by field index.
using Streamed = std::vector<std::string>;

Status write_value(const FieldRule& rule, const strict::Node& node, std::string& out);

Status write_text(const strict::Node& node, std::string& out) {
  if (node.kind != strict::Kind::String) return fail(strict::invalid_type(node, "a string"));
  json::append_string(out, node.text);
  return {};
}

// An empty array gives "[]" whatever the element type. For a PairList, [["a","b"]] is written back
// unchanged, while [["a"]] is refused with length 1 because each inner array must hold exactly two
// texts.
Status write_list(const strict::Node& node, const FieldRule& rule, std::string& out) {
  if (node.kind != strict::Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
  out += '[';
  bool first = true;
  for (const auto& element : node.elements) {
    if (!first) out += ',';
    first = false;
    switch (rule.type) {
      case Type::TextList:
        TRY_STATUS(write_text(element, out));
        break;
      case Type::PairList: {
        if (element.kind != strict::Kind::Array)
          return fail(strict::invalid_type(element, "a tuple of size 2"));
        if (element.elements.size() != 2)
          return fail(
              strict::invalid_length(element.elements.size(), "a tuple of size 2", element.end));
        out += '[';
        TRY_STATUS(write_text(element.elements[0], out));
        out += ',';
        TRY_STATUS(write_text(element.elements[1], out));
        out += ']';
        break;
      }
      default:  // Type::RecordList
        TRY_STATUS(write_record(*rule.nested, element, out));
        break;
    }
  }
  out += ']';
  return {};
}

Status write_value(const FieldRule& rule, const strict::Node& node, std::string& out) {
  switch (rule.type) {
    case Type::Text:
      return write_text(node, out);
    case Type::Bool:
      out += TRY(strict::read_bool(node)) ? "true" : "false";
      return {};
    case Type::U64:
      out += std::to_string(TRY(strict::read_u64(node)));
      return {};
    case Type::U8: {
      if (node.kind != strict::Kind::Unsigned) return fail(strict::invalid_type(node, "u8"));
      // The kind is tested first, so the two refusals differ: 255 is written, 256 is an invalid
      // value, and a text is an invalid type.
      if (node.unsigned_integer > 255) return fail(strict::invalid_value(node, "u8"));
      out += std::to_string(node.unsigned_integer);
      return {};
    }
    case Type::Number:
      switch (node.kind) {
        case strict::Kind::Unsigned:
          // A 64-bit integer above 2^53 may not fit a double exactly: 9007199254740993 is written
          // with the value 9007199254740992. Use U64 where each digit matters.
          json::append_double(out, static_cast<double>(node.unsigned_integer));
          return {};
        case strict::Kind::Integer:
          json::append_double(out, static_cast<double>(node.integer));
          return {};
        case strict::Kind::Float:
          json::append_double(out, node.floating);
          return {};
        default:
          return fail(strict::invalid_type(node, "f64"));
      }
    case Type::Any:
      // A null arrives here only under Null::Refused, since write_members has already treated it
      // as missing under Null::Absent.
      if (node.kind == strict::Kind::Null) return fail(strict::invalid_type(node, "any value"));
      json::append(out, strict::to_json(node));
      return {};
    case Type::Record:
      return write_record(*rule.nested, node, out);
    case Type::TextList:
    case Type::PairList:
    case Type::RecordList:
      return write_list(node, rule, out);
  }
  // The switch returns for each enumerator, so this line serves only a type value outside the
  // enum.
  return fail(strict::invalid_type(node, "a known value"));
}

// `streamed` holds the written elements of the lists the parse handed to a sink; only the
// top-level record has any.
Status write_members(const RecordRules& rules, const strict::Node& node, std::string& out,
                     const Streamed* streamed) {
  if (node.kind != strict::Kind::Object)
    return fail(strict::invalid_type(node, std::string("struct ") + std::string(rules.name)));
  // The members are collected first and written afterwards, so the output follows the table
  // whatever order they arrived in. The pointers lead into `node`, which must stay alive and
  // unchanged until the writing ends.
  std::vector<const strict::Member*> found(rules.fields.size(), nullptr);
  std::vector<std::string_view> keys_seen;
  for (const auto& member : node.members) {
    std::size_t index = rules.fields.size();
    for (std::size_t i = 0; i < rules.fields.size(); ++i) {
      if (rules.fields[i].key == member.key) index = i;
    }
    if (index == rules.fields.size()) {
      // Keys outside the table are dropped, but under Repeats::Any they are remembered first:
      // {"x":1,"x":2} is refused there and ignored under Repeats::Named.
      if (rules.repeats == Repeats::Any) {
        for (auto seen : keys_seen) {
          if (seen == member.key) return fail(strict::duplicate_field(member.key, member.key_end));
        }
        keys_seen.push_back(member.key);
      }
      continue;
    }
    // A repeated table key is refused under both settings, even when its first value was null.
    if (found[index] != nullptr) return fail(strict::duplicate_field(member.key, member.key_end));
    found[index] = &member;
  }
  out += '{';
  bool first = true;
  const auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    json::append_string(out, name);
    out += ':';
  };
  for (std::size_t i = 0; i < rules.fields.size(); ++i) {
    const FieldRule& rule = rules.fields[i];
    const strict::Member* member = found[i];
    // Under Null::Absent a null counts as not given and falls through to the output rule. Under
    // Null::Refused it stays given, so write_value refuses it by type.
    const bool given = member != nullptr &&
                       !(rule.null == Null::Absent && member->value.kind == strict::Kind::Null);
    if (!given && rule.input == Input::Required)
      // A required member given as null, with null read as absent, is still missing.
      return fail(strict::missing_field(rule.key, node.end));
    if (given) {
      key(rule.key);
      // A streamed list has no elements left in the node, so write_value would produce an empty
      // list. The text gathered by the sink is used instead, and its elements already carry their
      // commas.
      if (member->value.streamed && streamed != nullptr) {
        out += '[';
        out += (*streamed)[i];
        out += ']';
      } else {
        TRY_STATUS(write_value(rule, member->value, out));
      }
    } else if (rule.output == Output::Always) {
      key(rule.key);
      json::append(out, rule.fallback);
    } else if (rule.output == Output::NullWhenAbsent) {
      key(rule.key);
      out += "null";
    }
  }
  out += '}';
  return {};
}

}  // namespace

Status write_record(const RecordRules& rules, const strict::Node& node, std::string& out) {
  return write_members(rules, node, out, nullptr);
}

Result<WrittenRecord> write_record_text(const RecordRules& rules, std::string text,
                                        const ElementFilter& keep) {
  std::vector<std::string_view> keys;
  for (const auto& rule : rules.fields)
    if (rule.type == Type::RecordList) keys.push_back(rule.key);
  // The written lists are about as long as the text; their room is set aside at once so
  // that they never move while they grow, and pages never written are never touched.
  Streamed streamed(rules.fields.size());
  for (std::size_t i = 0; i < rules.fields.size(); ++i)
    if (rules.fields[i].type == Type::RecordList)
      streamed[i].reserve(text.size() + text.size() / 4);
  // The loop below has no end test. It relies on the parser passing only keys from `keys`, which
  // were all taken from this table.
  const auto sink = [&](std::string_view key, const strict::Node& element) -> Status {
    std::size_t index = 0;
    while (rules.fields[index].key != key) ++index;
    std::string& list = streamed[index];
    // The length is taken before the comma, so dropping an element removes its comma too. With A
    // kept and B refused, the list grows from "A" to "A,B" and shrinks back to "A"; if the first
    // element is refused, the list is empty again and the next one gets no comma.
    const std::size_t before = list.size();
    if (!list.empty()) list += ',';
    TRY_STATUS(write_record(*rules.fields[index].nested, element, list));
    // The filter is asked after the element was written, so a malformed element fails the whole
    // answer even if it would have been left out.
    if (keep && !keep(key, element)) list.resize(before);
    return {};
  };
  WrittenRecord written;
  written.document = TRY(strict::parse_streaming(text, keys, sink));
  // Swapping with an empty temporary gives the buffer back at once, whereas clear() would keep its
  // capacity.
  std::string().swap(text);
  // The 64 bytes and the extra quarter leave room for the members around the lists: 1000 bytes of
  // lists reserve 1330. A longer record merely makes the string grow.
  std::size_t size = 64;
  for (const auto& list : streamed) size += list.size();
  written.text.reserve(size + size / 4);
  TRY_STATUS(write_members(rules, written.document, written.text, &streamed));
  return written;
}

Result<Json> read_record(const RecordRules& rules, const strict::Node& node) {
  std::string out;
  TRY_STATUS(write_record(rules, node, out));
  return json::parse(out);
}

Result<Json> read_record_text(const RecordRules& rules, std::string_view text) {
  const auto document = TRY(strict::parse(text));
  return read_record(rules, document);
}

}  // namespace tep_core::lab
