    // WIPEY: the target comes in from the top; only the piece of the target that holds the top
    // edge draws the source of a column.
    let shown = uv.y < progress;
    let edge_inside = cls_inside(cls_target_uv(vec2<f32>(uv.x, 0.0)));
    if (use_image && shown && !inside) {
        discard;
    }
    if (use_image && !shown && !edge_inside) {
        discard;
    }
    return select(source, destination, shown);
}
