    // MELT: columns slide down, each at a delay and speed of its own, showing the target behind.
    let column = floor(uv.x * uniforms.screen_width);
    let h = cls_hash(vec2<f32>(column, 0.0));
    let delay = 0.3 * h;
    let speed = 0.5 + h;
    let offset = 1.5 * max(0.0, progress - delay) * speed;
    let sample_y = uv.y - offset;
    let melted = textureSample(sprite_texture, sprite_sampler, vec2<f32>(uv.x, max(0.0, sample_y)));
    return select(melted, destination, sample_y < 0.0);
}
