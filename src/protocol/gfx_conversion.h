// Decoded graphics command messages into the engine's GfxCommand. An arm that is an engine
// command moves in whole (its narrow numbers kept their low bits as they were decoded); the
// messages of their own convert here, with the same rules: numbers narrow by keeping their low
// bits (sprites 16, layers, slots and palette values 8), presence is kept, texts and lists move.
// Only an envelope without a command and an incomplete behaviour or pattern definition fail,
// with the texts below.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gfx/behavior_commands.h"
#include "gfx/commands.h"
#include "protocol/gfx_messages.h"
#include "util/result.h"

namespace zv::protocol {

inline constexpr const char* kMissingCommand = "GfxCommandProto missing command";
inline constexpr const char* kMissingBehaviorCommand = "BehaviorCmdProto missing command";
inline constexpr const char* kMissingValue = "VariantValueProto missing value";
inline constexpr const char* kMissingStep = "PatternStepDefProto missing step";
inline constexpr const char* kMissingPatternCmd = "PatternCmdDefProto missing cmd";
inline constexpr const char* kMissingMode = "PatternStepModeProto missing mode";

// GfxCommand::try_from_proto: consumes the message.
Result<gfx::GfxCommand> try_from_proto(GfxCommandProto&& msg);
// BehaviorCmd::try_from_proto and PatternStepDef::try_from_proto.
Result<gfx::BehaviorCmd> try_from_proto(BehaviorCmdProto&& msg);
Result<gfx::PatternStepDef> try_from_proto(PatternStepDefProto&& msg);

Result<std::vector<gfx::BehaviorCmd>> convert_behavior_commands(std::vector<BehaviorCmdProto>&& list);
Result<std::vector<gfx::PatternStepDef>> convert_pattern_steps(std::vector<PatternStepDefProto>&& list);

// The list of map rows as a present value when it holds a row, else absent (its storage released).
std::optional<std::vector<std::vector<int32_t>>> vec_or_none(std::vector<std::vector<int32_t>>&& rows);

}  // namespace zv::protocol
