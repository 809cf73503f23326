// Installers of the graphics statement handlers (called by install_graphics).
#pragma once

#include <string_view>

namespace zv::gfx_statements {

// PSET, PRESET, LINE, CIRCLE, POLYGON, PALETTE, CLS.
void install_drawing_statements();
// CREATE LAYER, RESET LAYERS, SET LAYER, SET SCROLL, BEGIN FRAME, END FRAME.
void install_layer_statements();
// SCREEN, BEGIN SCENE.
void install_screen_statements();
// SHADER ... END SHADER, SET SPRITE ... SHADER.
void install_shader_statements();

// Whether an engine's error text reports something missing ("not found", exact bytes).
bool contains_not_found(std::string_view text);

// LOADPNG / LOADIMG, ASIMAGE.
void install_image_loading_statements();
// NEWIMAGE, GETIMAGE, SET IMAGE, PUTIMAGE, TEXTTOIMAGE, SET CURSOR, TOSPRITESHEET.
void install_image_statements();
// FREE IMAGE / LAYER (free_statement.cpp), handing FREE of a sound to the interpreter.
void install_free_statement();

}  // namespace zv::gfx_statements
