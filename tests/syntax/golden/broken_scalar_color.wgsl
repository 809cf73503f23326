// Shader: s

struct Uniforms {
    time: f32,
    tick: f32,
    screen_width: f32,
    screen_height: f32,
    params: array<vec4<f32>, 16>,
};

@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var sprite_texture: texture_2d<f32>;
@group(0) @binding(2) var sprite_sampler: sampler;
@group(0) @binding(3) var target_texture: texture_2d<f32>;
@group(0) @binding(4) var user_image_0_texture: texture_2d<f32>;
@group(0) @binding(5) var user_image_1_texture: texture_2d<f32>;
@group(0) @binding(6) var user_image_2_texture: texture_2d<f32>;
@group(0) @binding(7) var user_image_3_texture: texture_2d<f32>;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@location(0) pos: vec2<f32>, @location(1) uv: vec2<f32>) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(pos, 0.0, 1.0);
    out.uv = uv;
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let uv = in.uv;
    let IMAGE = textureSample(sprite_texture, sprite_sampler, uv);
    let UV = uv;
    let TIME = uniforms.time;
    let TICK = uniforms.tick;
    let SCREEN = in.position.xy;
    let SCREEN_SIZE = vec2<f32>(uniforms.screen_width, uniforms.screen_height);
    return 0.500000;
}
