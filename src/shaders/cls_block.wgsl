    // BLOCK: 8 by 8 cells switch to the target one by one, in the order of their hash.
    let cell = floor(uv * vec2<f32>(uniforms.screen_width / 8.0, uniforms.screen_height / 8.0));
    let shown = cls_hash(cell) < progress;
    if (use_image && shown && !inside) {
        discard;
    }
    return select(source, destination, shown);
}
