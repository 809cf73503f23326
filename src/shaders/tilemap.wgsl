// Tile maps: one quad over the destination; each fragment finds its cell in the map texture (one
// texel per cell, the tile id in its colour), applies the tile animations and samples the tileset.
// With shader_uniforms.wgsl and quad_vertex.wgsl. Parameters: params[0] scroll x, y and tile
// width, height; params[1] map width, height in cells and tileset width, height in pixels;
// params[2] the animation clock in milliseconds and the number of animations; params[3] the
// destination's width, height and the wrap flags of x and y; params[4 + 2 i] and params[5 + 2 i]
// animation i: base tile, frame time, frame count and up to five frame tiles.
@group(0) @binding(1) var tileset_texture: texture_2d<f32>;
@group(0) @binding(2) var tileset_sampler: sampler;
@group(0) @binding(3) var map_texture: texture_2d<f32>;

// Tile id c is stored as R = |c| mod 256, G = (|c| / 256) mod 256, B = (|c| / 65536) mod 128,
// plus 128 when c is negative.
fn decode_tile_id(texel: vec4<f32>) -> i32 {
    let r = i32(texel.r * 255.0 + 0.5);
    let g = i32(texel.g * 255.0 + 0.5);
    let b = i32(texel.b * 255.0 + 0.5);
    let id = r + 256 * g + 65536 * (b & 127);
    return select(id, -id, b > 127);
}

// The tile an animated base tile shows at time_ms; the first matching animation wins.
fn apply_animation(tile_id: i32, time_ms: f32, num_animations: i32) -> i32 {
    for (var i = 0; i < 8 && i < num_animations; i = i + 1) {
        let a = uniforms.params[4 + 2 * i];
        let more = uniforms.params[5 + 2 * i];
        let base = i32(a.x);
        let frame_time = a.y;
        let frame_count = i32(a.z);
        if (tile_id == base && frame_count > 0 && frame_time > 0.0) {
            let index = i32((time_ms % (frame_time * f32(frame_count))) / frame_time);
            switch index {
                case 0: { return i32(a.w); }
                case 1: { return i32(more.x); }
                case 2: { return i32(more.y); }
                case 3: { return i32(more.z); }
                case 4: { return i32(more.w); }
                default: { return base; }
            }
        }
    }
    return tile_id;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let scroll = uniforms.params[0].xy;
    let tile_size = uniforms.params[0].zw;
    let map_size = uniforms.params[1].xy;
    let tileset_size = uniforms.params[1].zw;
    let dest_size = uniforms.params[3].xy;
    let world = in.uv * dest_size + scroll;

    var tile_x = i32(floor(world.x / tile_size.x));
    var tile_y = i32(floor(world.y / tile_size.y));
    let map_w = i32(map_size.x);
    let map_h = i32(map_size.y);
    var in_bounds = true;
    if (uniforms.params[3].z > 0.5) {
        tile_x = ((tile_x % map_w) + map_w) % map_w;
    } else if (tile_x < 0 || tile_x >= map_w) {
        in_bounds = false;
        tile_x = 0;
    }
    if (uniforms.params[3].w > 0.5) {
        tile_y = ((tile_y % map_h) + map_h) % map_h;
    } else if (tile_y < 0 || tile_y >= map_h) {
        in_bounds = false;
        tile_y = 0;
    }

    let cell = textureSample(map_texture, tileset_sampler,
                             vec2<f32>((f32(tile_x) + 0.5) / map_size.x, (f32(tile_y) + 0.5) / map_size.y));
    let tile_id = apply_animation(decode_tile_id(cell), uniforms.params[2].x, i32(uniforms.params[2].y));

    // Tile n is cell n - 1 of the tileset, counted row by row over its whole tiles; a tile past the
    // last shows tile 1, and a tileset without one whole tile shows nothing.
    let per_row = u32(tileset_size.x / tile_size.x);
    let count = per_row * u32(tileset_size.y / tile_size.y);
    var index = u32(select(0, tile_id - 1, tile_id > 0));
    if (index >= count) {
        index = 0u;
    }
    let column = index % max(per_row, 1u);
    let row = index / max(per_row, 1u);
    let sub = ((world % tile_size) + tile_size) % tile_size;
    let texel = vec2<f32>(f32(column) * tile_size.x + sub.x, f32(row) * tile_size.y + sub.y);
    let color = textureSample(tileset_texture, tileset_sampler, texel / tileset_size);

    return select(vec4<f32>(0.0), color, in_bounds && tile_id > 0 && count > 0u);
}
