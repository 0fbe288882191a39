#pragma once

#include <QImage>
#include <QSize>

// Small image routines that Qt lacks. All work on 8-bit RGBA (QImage::Format_RGBA8888,
// straight alpha); other formats are converted first.

// Resamples to exactly `size` with a Lanczos-3 filter. The filter runs on premultiplied
// values, so fully transparent pixels lend no colour to their neighbours (no dark fringes).
// It works in fixed point: weights in steps of 1/16384, premultiplied values c × a / 4 (in
// steps of about 1/64 of a level).
QImage resample_lanczos3(const QImage& image, QSize size);

// Replaces each alpha value a by a × factor truncated toward zero; factor ≥ 1 leaves the
// image as it is.
void scale_alpha(QImage& rgba, double factor);

// Pastes `overlay` onto `base` with their top-left corners together, using the overlay's
// alpha as the mask: each of the four channels becomes B × (255 − m) / 255 + O × m / 255,
// rounded to the nearest integer. Parts of the base outside the overlay stay as they are.
void paste_with_alpha_mask(QImage& base, const QImage& overlay);

// The three above in one pass, without the intermediate images: `overlay` resampled to
// `size` (when it differs), its alpha scaled by `opacity`, pasted onto `base`. The result is
// the same as calling them in turn.
void paste_resampled(QImage& base, const QImage& overlay, QSize size, double opacity);
