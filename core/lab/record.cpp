#include "core/lab/record.hpp"

#include <string>

namespace tep_core::lab {

namespace {

Result<Json> read_value(const FieldRule& rule, const strict::Node& node);

Result<Json> read_text(const strict::Node& node) { return Json(TRY(strict::read_string(node))); }

Result<Json> read_list(const strict::Node& node, const FieldRule& rule) {
  if (node.kind != strict::Kind::Array) return fail(strict::invalid_type(node, "a sequence"));
  Json out = Json::array();
  for (const auto& element : node.elements) {
    switch (rule.type) {
      case Type::TextList:
        out.push_back(TRY(read_text(element)));
        break;
      case Type::PairList: {
        if (element.kind != strict::Kind::Array)
          return fail(strict::invalid_type(element, "a tuple of size 2"));
        if (element.elements.size() != 2)
          return fail(
              strict::invalid_length(element.elements.size(), "a tuple of size 2", element.end));
        out.push_back(Json::array(
            {TRY(read_text(element.elements[0])), TRY(read_text(element.elements[1]))}));
        break;
      }
      default:  // Type::RecordList
        out.push_back(TRY(read_record(*rule.nested, element)));
        break;
    }
  }
  return out;
}

Result<Json> read_value(const FieldRule& rule, const strict::Node& node) {
  switch (rule.type) {
    case Type::Text:
      return read_text(node);
    case Type::Bool:
      return Json(TRY(strict::read_bool(node)));
    case Type::U64:
      return Json(TRY(strict::read_u64(node)));
    case Type::U8: {
      if (node.kind != strict::Kind::Unsigned) return fail(strict::invalid_type(node, "u8"));
      if (node.unsigned_integer > 255) return fail(strict::invalid_value(node, "u8"));
      return Json(node.unsigned_integer);
    }
    case Type::Number:
      switch (node.kind) {
        case strict::Kind::Unsigned:
          return Json(static_cast<double>(node.unsigned_integer));
        case strict::Kind::Integer:
          return Json(static_cast<double>(node.integer));
        case strict::Kind::Float:
          return Json(node.floating);
        default:
          return fail(strict::invalid_type(node, "f64"));
      }
    case Type::Any:
      if (node.kind == strict::Kind::Null) return fail(strict::invalid_type(node, "any value"));
      return strict::to_json(node);
    case Type::Record:
      return read_record(*rule.nested, node);
    case Type::TextList:
    case Type::PairList:
    case Type::RecordList:
      return read_list(node, rule);
  }
  return fail(strict::invalid_type(node, "a known value"));
}

}  // namespace

Result<Json> read_record(const RecordRules& rules, const strict::Node& node) {
  if (node.kind != strict::Kind::Object)
    return fail(strict::invalid_type(node, std::string("struct ") + std::string(rules.name)));
  std::vector<const strict::Member*> found(rules.fields.size(), nullptr);
  std::vector<std::string_view> keys_seen;
  for (const auto& member : node.members) {
    std::size_t index = rules.fields.size();
    for (std::size_t i = 0; i < rules.fields.size(); ++i) {
      if (rules.fields[i].key == member.key) index = i;
    }
    if (index == rules.fields.size()) {
      if (rules.repeats == Repeats::Any) {
        for (auto seen : keys_seen) {
          if (seen == member.key) return fail(strict::duplicate_field(member.key, member.key_end));
        }
        keys_seen.push_back(member.key);
      }
      continue;
    }
    if (found[index] != nullptr) return fail(strict::duplicate_field(member.key, member.key_end));
    found[index] = &member;
  }
  Json out = Json::object();
  for (std::size_t i = 0; i < rules.fields.size(); ++i) {
    const FieldRule& rule = rules.fields[i];
    const strict::Member* member = found[i];
    std::optional<Json> value;
    if (member != nullptr &&
        !(rule.null == Null::Absent && member->value.kind == strict::Kind::Null))
      value = TRY(read_value(rule, member->value));
    if (!value && member == nullptr && rule.input == Input::Required)
      return fail(strict::missing_field(rule.key, node.end));
    if (!value && member != nullptr && rule.input == Input::Required)
      // A required member given as null, with null read as absent, is still missing.
      return fail(strict::missing_field(rule.key, node.end));
    if (value) {
      out[std::string(rule.key)] = std::move(*value);
    } else if (rule.output == Output::Always) {
      out[std::string(rule.key)] = rule.fallback;
    } else if (rule.output == Output::NullWhenAbsent) {
      out[std::string(rule.key)] = nullptr;
    }
  }
  return out;
}

Result<Json> read_record_text(const RecordRules& rules, std::string_view text) {
  const auto document = TRY(strict::parse(text));
  return read_record(rules, document);
}

}  // namespace tep_core::lab
