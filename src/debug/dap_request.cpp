#include "debug/dap_records.h"

namespace zv::debug {

Result<DapRequest, std::string> read_request(std::string_view text) {
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return err(std::string("invalid request"));
  DapRequest r;
  if (!v.contains("seq") || !v["seq"].is_number_integer()) return err(std::string("missing field `seq`"));
  r.seq = v["seq"].get<std::int64_t>();
  if (!v.contains("type") || !v["type"].is_string()) return err(std::string("missing field `type`"));
  r.type = v["type"].get<std::string>();
  if (!v.contains("command") || !v["command"].is_string()) return err(std::string("missing field `command`"));
  r.command = v["command"].get<std::string>();
  if (v.contains("arguments")) r.arguments = v["arguments"];
  return r;
}

}  // namespace zv::debug
