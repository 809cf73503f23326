    // FADE: the layer turns into its target by mixing the two.
    let faded_to = select(target_color, sampled, use_image);
    if (use_image && !inside) {
        discard;
    }
    return mix(source, faded_to, progress);
}
