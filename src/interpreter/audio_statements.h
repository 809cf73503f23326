// The requests of the audio statements, each beside its handler in audio_statements.cpp and made of
// the audio bus's means: LOADWAV's and LOADMP3's read of a sound file and its load, the upload of a
// sound given as Base64 (a remote game's) by content hash, and the foreground PLAY that waits for its
// tune. The handlers themselves are installed into the handler table (statement_handlers.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "audio/commands.h"
#include "builtins/filesystem.h"
#include "util/load_budget.h"
#include "util/result.h"

namespace zv::interpreter {

class AudioBus;

// A local game's sound file: its bytes, with their room among the bytes waiting for a decoder.
struct SoundFileData {
  std::shared_ptr<util::HeldBytes> file;
  audio::AudioFormat format = audio::AudioFormat::Wav;
};

// The file's bytes with the format of its extension (wav, mp3, ogg, flac in any case), read once
// there is room for them among the bytes waiting for a decoder; the read gives up when `stop`
// turns true meanwhile.
Result<SoundFileData> read_sound_file(const builtins::FileSystemRef& files, const std::string& path,
                                      const std::function<bool()>& stop = nullptr);
// A local sound file handed to the engine as its bytes, offered by content hash first when the engine
// confirmed the content before; the wait for the engine gives up with "The program has ended" when
// `stop` turns true.
Status load_sound_file(AudioBus& bus, const std::string& name, SoundFileData file,
                       const std::function<bool()>& stop = nullptr);
// The same for a sound given as Base64 (bare or a data text).
Status load_audio_data(AudioBus& bus, const std::string& name, std::string data, audio::AudioFormat format);
// The foreground PLAY: waits until the tune has played.
Status play_mml(AudioBus& bus, const std::string& mml);

}  // namespace zv::interpreter
