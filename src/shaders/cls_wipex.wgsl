    // WIPEX: the target comes in from the left; only the piece of the target that holds the left
    // edge draws the source of a row.
    let shown = uv.x < progress;
    let edge_inside = cls_inside(cls_target_uv(vec2<f32>(0.0, uv.y)));
    if (use_image && shown && !inside) {
        discard;
    }
    if (use_image && !shown && !edge_inside) {
        discard;
    }
    return select(source, destination, shown);
}
