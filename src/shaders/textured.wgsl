// A texture drawn at its alpha (the rest of the 16-byte uniform block is padding). Its vertex stage
// is quad_vertex.wgsl.
struct Uniforms {
    alpha: f32,
    _pad0: f32,
    _pad1: f32,
    _pad2: f32,
};
@group(0) @binding(0) var<uniform> uniforms: Uniforms;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var tex_sampler: sampler;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    var c = textureSample(tex, tex_sampler, in.uv);
    c.a = c.a * uniforms.alpha;
    return c;
}
