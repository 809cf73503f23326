// Installers of the graphics statement handlers (called by install_graphics).
#pragma once

namespace zv::gfx_statements {

// PSET, PRESET, LINE, CIRCLE, POLYGON, PALETTE, CLS.
void install_drawing_statements();
// CREATE LAYER, RESET LAYERS, SET LAYER, SET SCROLL, BEGIN FRAME, END FRAME.
void install_layer_statements();
// SCREEN, BEGIN SCENE.
void install_screen_statements();
// LOADPNG / LOADIMG, ASIMAGE.
void install_image_loading_statements();
// NEWIMAGE, GETIMAGE, SET IMAGE, PUTIMAGE, FREE IMAGE / LAYER, TEXTTOIMAGE, SET CURSOR, TOSPRITESHEET.
void install_image_statements();

}  // namespace zv::gfx_statements
