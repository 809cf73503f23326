// Audio, networked play, gamepad and purchase statements.
#include "grammar/rules.h"

namespace zv::grammar::rules {

using namespace peg;

// ----- audio -----
ZV_NODE(audio_stmt, alt(loadwav_stmt, loadmp3_stmt, fademp3_stmt, fademusic_stmt, playwav_stmt, playmp3_stmt,
                        stopwav_stmt, stopmp3_stmt, stop_play_stmt, playmusic_stmt, play_stmt, sound_stmt,
                        beep_stmt, stopmusic_stmt, pausemusic_stmt, resumemusic_stmt))
ZV_NODE(loadwav_stmt, seq(W("loadwav"), expression, L(","), expression))
ZV_NODE(loadmp3_stmt, seq(W("loadmp3"), expression, L(","), expression))
ZV_NODE(playwav_stmt,
        seq(W("playwav"), expression, opt(seq(L(","), expression, opt(comma_expr))), opt(playwav_at)))
ZV_NODE(playwav_at, seq(K("at"), L("("), expression, L(","), expression, L(")")))
ZV_NODE(playmp3_stmt, seq(W("playmp3"), expression, alt(playmp3_positional, playmp3_modifiers)))
ZV_NODE(playmp3_positional, seq(L(","), expression, opt(comma_expr), opt(eventson_clause)))
ZV_NODE(playmp3_modifiers, seq(opt(playmp3_loop_mod), opt(playmp3_volume_mod), opt(eventson_clause)))
ZV_NODE(playmp3_loop_mod, K("loop"))
ZV_NODE(playmp3_volume_mod, seq(K("volume"), L("("), expression, L(")")))
ZV_NODE(fademp3_stmt, seq(W("FADEMP3"), fade_direction, expression, K("DURATION"), expression))
ZV_NODE(fade_direction, alt(K("IN"), K("OUT")))
ZV_NODE(stopwav_stmt, seq(W("stopwav"), opt(expression)))
ZV_NODE(stopmp3_stmt, seq(W("stopmp3"), opt(expression)))
ZV_NODE(play_stmt, seq(alt(seq(K("play"), play_background), kw_play), expression))
ZV_NODE(play_background, W("background"))
ZV_NODE(sound_stmt, seq(W("sound"), expression, L(","), expression))
ZV_NODE(beep_stmt, seq(K("beep"), word_boundary))
ZV_NODE(stop_play_stmt, seq(K("stop"), W("play")))
ZV_NODE(playmusic_stmt, seq(W("playmusic"), expression))
ZV_NODE(stopmusic_stmt, seq(K("stopmusic"), word_boundary))
ZV_NODE(pausemusic_stmt, seq(K("pausemusic"), word_boundary))
ZV_NODE(resumemusic_stmt, seq(K("resumemusic"), word_boundary))
ZV_NODE(fademusic_stmt, seq(W("FADEMUSIC"), fade_direction, expression, K("DURATION"), expression))

// ----- networked play -----
ZV_NODE(net_stmt,
        alt(tivranet_block, sync_stmt, call_player_stmt, call_host_stmt, stop_player_stmt, stop_host_stmt))
ZV_NODE(sync_stmt, seq(K("sync"), word_boundary))
ZV_NODE(call_player_stmt, seq(K("call"), K("player"), ident, arg_parens, K("as"), string))
ZV_NODE(call_host_stmt, seq(K("call"), K("host"), ident, arg_parens, K("as"), string))
ZV_NODE(stop_player_stmt, seq(K("stop"), W("player"), string))
ZV_NODE(stop_host_stmt, seq(K("stop"), W("host"), string))
ZV_NODE(tivranet_block, seq(K("tivranet"), word_boundary, EOL, star(tivranet_item), end_tivranet))
ZV_ATOMIC(end_tivranet, seq(K("end"), opt(L(" ")), K("tivranet")))
ZV_NODE(tivranet_item, seq(alt(tivranet_player_sprites, tivranet_host_sprites, tivranet_particles,
                               tivranet_tick_rate, tivranet_player_data, tivranet_host_data),
                           EOL))
ZV_NODE(tivranet_player_sprites, seq(K("player"), K("sprites"), number, K("to"), number, K("count"), number))
ZV_NODE(tivranet_host_sprites, seq(K("host"), K("sprites"), number, K("to"), number))
ZV_NODE(tivranet_particles, seq(K("particles"), word_boundary))
ZV_NODE(tivranet_tick_rate, seq(K("tick"), K("rate"), number))
ZV_NODE(tivranet_player_data,
        seq(K("player"), K("data"), EOL, star(tivranet_data_field), K("end"), K("player"), K("data")))
ZV_NODE(tivranet_host_data,
        seq(K("host"), K("data"), EOL, star(tivranet_data_field), K("end"), K("host"), K("data")))
ZV_NODE(tivranet_data_field, seq(ident, K("as"), type_name, EOL))

// ----- gamepads -----
ZV_NODE(gamepad_stmt,
        alt(gamepad_on, gamepad_off, gamepad_map, gamepad_setimage, gamepad_alpha, gamepad_reset,
            gamepad_physical_on, gamepad_physical_off, gamepad_dpad_joystick, gamepad_dpad_buttons))
ZV_NODE(gamepad_on, seq(K("gamepad"), K("on"), word_boundary))
ZV_NODE(gamepad_off, seq(K("gamepad"), K("off"), word_boundary))
ZV_NODE(gamepad_map, seq(K("gamepad"), K("map"), expression, L(","), expression))
ZV_NODE(gamepad_setimage, seq(K("gamepad"), K("setimage"), expression, L(","), expression))
// GAMEPAD ALPHA takes its expression right after the word (ALPHA0.5); run together with GAMEPAD, the
// words must end where the name would, so gamepadAlphaX is a name.
ZV_NODE(gamepad_alpha, seq(alt(seq(W("gamepad"), K("alpha")), seq(K("gamepad"), W("alpha"))), expression))
ZV_NODE(gamepad_reset, seq(K("gamepad"), K("reset"), word_boundary))
ZV_NODE(gamepad_physical_on, seq(K("gamepad"), K("physical"), K("on"), word_boundary))
ZV_NODE(gamepad_physical_off, seq(K("gamepad"), K("physical"), K("off"), word_boundary))
ZV_NODE(gamepad_dpad_joystick, seq(K("gamepad"), K("dpad"), K("joystick"), word_boundary))
ZV_NODE(gamepad_dpad_buttons, seq(K("gamepad"), K("dpad"), K("buttons"), word_boundary))

// ----- purchases -----
ZV_NODE(purchase_stmt, alt(for_purchase_stmt, purchase_new_stmt, purchase_restore_stmt, purchase_login_stmt,
                           purchase_logout_stmt))
ZV_NODE(for_purchase_stmt, seq(K("for"), W("purchase"), EOL, block, K("next"), K("purchase")))
ZV_NODE(purchase_new_stmt, seq(K("purchase"), W("new"), expression))
ZV_NODE(purchase_restore_stmt, seq(K("purchase"), W("restore")))
ZV_NODE(purchase_login_stmt, seq(K("purchase"), W("login")))
ZV_NODE(purchase_logout_stmt, seq(K("purchase"), W("logout")))

}  // namespace zv::grammar::rules
