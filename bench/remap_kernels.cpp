// Kernel-only timing of the remapping: reads a raw (H, W, 3) uint8 image and a
// forward homography, and prints one line per case: "<case> <minimum ms>
// <checksum>".
//   perspective   the dispatch of one Geo::Perspective on the image (matrix
//                 inversion and the remap through homography_coords);
//   perspective_f32  the same on the image as float32 (value / 255);
//   elastic_field the default ElasticTransform's field (seed 0);
//   field_remap   the remap of the image through that field (field_coords);
//   elastic       both, as the transform does them.
// The field is written to <field out> as dx then dy (float32, row-major) so
// that the peer can remap through the same displacements.
//
// Usage: remap_kernels <raw file> <H> <W> <repeats> <field out> m0 ... m8
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sample/buffer.h"
#include "kernel_bench.h"
#include "geo/geo.h"
#include "base/rng.h"
#include "sample/sample.h"
#include "transforms/remap.h"

using namespace kelvo;
using bench::min_ms;

namespace {

unsigned long checksum(const Buf& b) {
    unsigned long sum = 0;
    if (const auto* f = b.get<float>()) {
        for (float v : f->data) sum += static_cast<unsigned long>(v * 255.0f + 0.5f);
        return sum;
    }
    for (uint8_t v : b.get<uint8_t>()->data) sum += v;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 15) {
        std::fprintf(stderr, "usage: %s raw H W repeats field_out m0..m8\n", argv[0]);
        return 2;
    }
    const size_t H = std::strtoull(argv[2], nullptr, 10), W = std::strtoull(argv[3], nullptr, 10);
    const int reps = std::atoi(argv[4]);
    auto img = bench::read_raw_rgb(argv[1], H, W);
    Array<float> img_f = buffer::uninit<float>(H, W, 3);
    {
        const auto from = buffer::as_std_slice(img);
        auto to = buffer::as_std_slice_mut(img_f);
        for (size_t i = 0; i < from.size(); ++i) to[i] = static_cast<float>(from[i]) / 255.0f;
    }
    const Buf image(std::move(img));
    const Buf image_f(std::move(img_f));

    Geo::Perspective p;
    for (int i = 0; i < 9; ++i) p.matrix[i] = std::strtod(argv[6 + i], nullptr);
    p.out_h = H;
    p.out_w = W;
    p.sampling.fill = {0};
    const Geo pg{p};
    const geo::Plan pplan = geo::plan(pg, H, W);
    Buf out;
    double ms = min_ms(reps, [&] { out = geo::geo_buf(image, pg, pplan.fwd, H, W, false).value(); });
    std::printf("perspective %.4f %lu\n", ms, checksum(out));
    ms = min_ms(reps, [&] { out = geo::geo_buf(image_f, pg, pplan.fwd, H, W, false).value(); });
    std::printf("perspective_f32 %.4f %lu\n", ms, checksum(out));

    const transforms::ElasticTransform et;
    DispField field;
    ms = min_ms(reps, [&] {
        Rng rng = Rng::seed_from_u64(0);
        field = transforms::elastic_field(et, H, W, rng);
    });
    std::printf("elastic_field %.4f 0\n", ms);

    Geo::Displace d;
    d.field = field;
    d.sampling.fill = {0};
    const Geo dg{d};
    const geo::Plan dplan = geo::plan(dg, H, W);
    ms = min_ms(reps, [&] { out = geo::geo_buf(image, dg, dplan.fwd, H, W, false).value(); });
    std::printf("field_remap %.4f %lu\n", ms, checksum(out));

    ms = min_ms(reps, [&] {
        Rng rng = Rng::seed_from_u64(0);
        Geo::Displace e;
        e.field = transforms::elastic_field(et, H, W, rng);
        e.sampling.fill = {0};
        const Geo eg{std::move(e)};
        out = geo::geo_buf(image, eg, geo::plan(eg, H, W).fwd, H, W, false).value();
    });
    std::printf("elastic %.4f %lu\n", ms, checksum(out));

    std::FILE* fo = std::fopen(argv[5], "wb");
    if (!fo) return 2;
    std::fwrite(field.dx.data(), sizeof(float), field.dx.size(), fo);
    std::fwrite(field.dy.data(), sizeof(float), field.dy.size(), fo);
    std::fclose(fo);
    return 0;
}
