// What the six CLS effects share after the layer shader's prelude: the hash, the tests and the
// opening of the fragment stage, which one of the cls_<effect>.wgsl files completes. Both
// textures are sampled before any decision, because sampling must stay in uniform control flow.
// Parameters: params[0].x progress (0 to 1); params[1] the target colour; params[2].x above 0.5
// when the target is an image; params[2].yzw and params[3].x that image's scale and offset.
fn cls_hash(p: vec2<f32>) -> f32 {
    let k = vec2<f32>(0.3183099, 0.3678794);
    let q = p * k + k.yx;
    return fract(16.0 * k.x * fract(q.x * q.y * (q.x + q.y)));
}

fn cls_inside(t: vec2<f32>) -> bool {
    return all(t >= vec2<f32>(0.0)) && all(t <= vec2<f32>(1.0));
}

// Where a point of the layer lies on the target image (scale and offset come from the renderer).
fn cls_target_uv(p: vec2<f32>) -> vec2<f32> {
    let scale = uniforms.params[2].yz;
    let offset = vec2<f32>(uniforms.params[2].w, uniforms.params[3].x);
    return p * scale + offset;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let uv = in.uv;
    let progress = uniforms.params[0].x;
    let target_color = uniforms.params[1];
    let use_image = uniforms.params[2].x > 0.5;
    let target_uv = cls_target_uv(uv);
    let source = textureSample(sprite_texture, sprite_sampler, uv);
    let sampled = textureSample(target_texture, sprite_sampler, clamp(target_uv, vec2<f32>(0.0), vec2<f32>(1.0)));
    let inside = cls_inside(target_uv);
    let destination = select(target_color, select(vec4<f32>(0.0), sampled, inside), use_image);
