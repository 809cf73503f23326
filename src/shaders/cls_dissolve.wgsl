    // DISSOLVE: one value per pixel. The hash loses its fraction in 32 bits on coordinates of a
    // few hundred, which would switch the lower right of a layer as one block: it is taken on the
    // pixel's place within its 64 x 64 tile, shifted by the tile's own hash so that the tiles differ.
    let pixel = floor(uv * vec2<f32>(uniforms.screen_width, uniforms.screen_height));
    let tile = floor(pixel / 64.0);
    let n = fract(cls_hash(pixel - tile * 64.0 + 0.5) + cls_hash(tile));
    let shown = n < progress;
    if (use_image && shown && !inside) {
        discard;
    }
    return select(source, destination, shown);
}
