// The audio statements: LOADWAV, LOADMP3, PLAYWAV, PLAYMP3, FADEMP3, STOPWAV, STOPMP3, FREE WAV,
// FREE MP3, PLAY, SOUND, BEEP, STOP PLAY, PLAYMUSIC, STOPMUSIC, PAUSEMUSIC, RESUMEMUSIC, FADEMUSIC.
#pragma once

#include "syntax/ast.h"

namespace zv::interpreter {

class Interpreter;

// Runs the statement when it is an audio statement (FREE only for its WAV and MP3 forms) and
// returns true; false for every other statement.
bool execute_audio_statement(const syntax::Statement& s, Interpreter& in);

}  // namespace zv::interpreter
