// Wrapped layers: a full-screen quad made by the vertex stage itself; each fragment reads the
// layer at its place plus the scroll, repeated along the axes that wrap and transparent outside
// the layer along the others. With shader_uniforms.wgsl. Parameters: params[0] scroll x, y and the
// layer's width, height; params[1] the screen's width, height and the wrap flags of x and y.
@group(0) @binding(1) var layer_texture: texture_2d<f32>;
@group(0) @binding(2) var layer_sampler: sampler;

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) tex_coord: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) vertex: u32) -> VertexOutput {
    var positions = array<vec2<f32>, 6>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0),
                                        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0));
    var coords = array<vec2<f32>, 6>(vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 1.0), vec2<f32>(1.0, 0.0),
                                     vec2<f32>(0.0, 1.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 0.0));
    var out: VertexOutput;
    out.position = vec4<f32>(positions[vertex], 0.0, 1.0);
    out.tex_coord = coords[vertex];
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let scroll = uniforms.params[0].xy;
    let size = uniforms.params[0].zw;
    var world = in.tex_coord * uniforms.params[1].xy + scroll;
    var in_bounds = true;
    if (uniforms.params[1].z > 0.5) {
        world.x = ((world.x % size.x) + size.x) % size.x;
    } else if (world.x < 0.0 || world.x >= size.x) {
        in_bounds = false;
        world.x = 0.0;
    }
    if (uniforms.params[1].w > 0.5) {
        world.y = ((world.y % size.y) + size.y) % size.y;
    } else if (world.y < 0.0 || world.y >= size.y) {
        in_bounds = false;
        world.y = 0.0;
    }
    let color = textureSample(layer_texture, layer_sampler, world / size);
    return select(vec4<f32>(0.0), color, in_bounds);
}
