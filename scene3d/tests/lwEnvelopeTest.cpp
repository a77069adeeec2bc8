/*
 * Builds key lists and checks the value that evaluate_envelope gives for times inside, before and
 * after them. The evaluation tests go from K entries through make to an envelope that EnvPtr frees
 * at the end of its scope. The chunk tests come in from the other side: lwo_write turns an Object
 * into bytes, read_bytes reads them from memory, and the test walks the resulting list or compares
 * the error code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "lwObject.h"
#include "lwo_write.h"

using namespace lwo_write;

namespace {

// One key as the tables write it. The shape belongs to the span that ends at the key: with a
// linear key at 0 and a step key at 1, the whole span is a step.
struct K {
    float time, value;
    uint32_t shape;
    std::vector<float> params = {};   // TCB: tension, continuity, bias; others: param[0..3]
};

using EnvPtr = std::unique_ptr<object_envelope, decltype(&free_envelope)>;

// The envelope keeps its keys in time order, so shape and parameters are set through the pointer
// that add_envelope_key returns, not on the last key of the list. The default behaviour 1 holds
// the end values.
EnvPtr make(std::vector<K> keys, int32_t pre = 1, int32_t post = 1) {
    EnvPtr e(new_envelope(), &free_envelope);
    for (const K& k : keys) {
        envelope_key* key = add_envelope_key(e.get(), k.time, k.value);
        key->shape = k.shape;
        // TCB keys have named fields, the other shapes use the four places of param. A shorter
        // list leaves the remaining fields as they were.
        if (k.shape == lwShapeTCB) {
            if (k.params.size() > 0) key->tension = k.params[0];
            if (k.params.size() > 1) key->continuity = k.params[1];
            if (k.params.size() > 2) key->bias = k.params[2];
        } else {
            for (size_t i = 0; i < k.params.size() && i < 4; ++i) key->param[i] = k.params[i];
        }
    }
    // Index 0 governs times before the first key, index 1 times after the last.
    e->behavior[0] = pre;
    e->behavior[1] = post;
    return e;
}

struct Case {
    const char* what;
    std::vector<K> keys;
    int32_t pre, post;
    float time;
    float expected;
};

// The value is ten times the time, so a result shows the wrapped time: 7.5 means the line was
// taken at 0.75.
const std::vector<K> kLine = {{0, 0, lwShapeLinear}, {1, 10, lwShapeLinear}};

} // namespace

TEST(lwEnvelopeTest, EvaluatesShapesAndBehavioursAtChosenTimes) {
    // Handles a third of the span long make time run evenly along the curve, so at a quarter of
    // the span the value is 10 * (3 * 0.0625 * 0.75 + 0.015625) = 1.5625.
    const float third = 1.0f / 3.0f;
    // In the middle of a span the hermite weights are 0.5 for each value, 0.125 for the outgoing
    // and -0.125 for the incoming tangent. Values 0 and 1 with tangents 2 and 3 give 0.5 + 0.25 -
    // 0.375 = 0.375. A key one unit before this one-unit span halves the outgoing tangent to 1,
    // hence 0.25.
    const Case cases[] = {
        {"post constant holds the last value", kLine, 1, 1, 2, 10},
        {"post reset gives 0", kLine, 1, 0, 2, 0},
        {"post linear extends the last span", kLine, 1, 5, 2, 20},
        {"pre reset gives 0", kLine, 0, 1, -1, 0},
        {"pre constant holds the first value", kLine, 1, 1, -1, 0},
        {"pre linear extends the first span", kLine, 5, 1, -1, -10},
        {"pre repeat wraps -0.25 to 0.75", kLine, 2, 1, -0.25f, 7.5f},
        {"pre oscillate mirrors an odd cycle", kLine, 3, 1, -0.25f, 2.5f},
        {"pre offset repeat shifts by one cycle down", kLine, 4, 1, -0.25f, -2.5f},
        {"post oscillate mirrors 1.25 to 0.75", kLine, 1, 3, 1.25f, 7.5f},
        {"post oscillate even cycle is not mirrored", kLine, 1, 3, 2.25f, 2.5f},
        {"post offset repeat adds one cycle", kLine, 1, 4, 1.25f, 12.5f},
        {"post offset repeat adds two cycles", kLine, 1, 4, 2.25f, 22.5f},
        {"repeat divides the time itself by the span",
         {{1, 0, lwShapeLinear}, {3, 10, lwShapeLinear}}, 2, 1, 0.5f, 2.5f},
        {"key time inside a repeated cycle gives the key value",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeLinear}, {2, 4, lwShapeLinear}}, 1, 2, 3, 10},
        {"key time inside an offset cycle adds the offset",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeLinear}, {2, 4, lwShapeLinear}}, 1, 4, 3, 14},
        {"line interpolates", kLine, 1, 1, 0.25f, 2.5f},
        {"tcb with zero parameters is linear between two keys",
         {{0, 0, lwShapeTCB}, {2, 8, lwShapeTCB}}, 1, 1, 0.5f, 2},
        {"tcb tension lowers the incoming tangent",
         {{0, 0, lwShapeTCB}, {1, 10, lwShapeTCB, {0.5f, 0, 0}}}, 1, 1, 0.5f, 5.625f},
        {"tcb uses the next key for the incoming tangent",
         {{0, 0, lwShapeTCB}, {1, 10, lwShapeTCB}, {2, 0, lwShapeTCB}}, 1, 1, 0.5f, 6.25f},
        {"hermite tangents from the parameters",
         {{0, 0, lwShapeHermite, {0, 2}}, {1, 1, lwShapeHermite, {3, 0}}}, 1, 1, 0.5f, 0.375f},
        {"hermite out tangent scaled by the previous key's span",
         {{-1, 0, lwShapeLinear}, {0, 0, lwShapeHermite, {0, 2}}, {1, 1, lwShapeHermite, {3, 0}}}, 1, 1, 0.5f, 0.25f},
        {"bezier spans use the hermite form",
         {{0, 0, lwShapeBezier, {0, 2}}, {1, 1, lwShapeBezier, {3, 0}}}, 1, 1, 0.5f, 0.375f},
        {"bez2 at the middle",
         {{0, 0, lwShapeBezier2, {0, 0, third, 0}}, {1, 10, lwShapeBezier2, {-third, 0, 0, 0}}}, 1, 1, 0.5f, 5},
        {"bez2 at a quarter",
         {{0, 0, lwShapeBezier2, {0, 0, third, 0}}, {1, 10, lwShapeBezier2, {-third, 0, 0, 0}}}, 1, 1, 0.25f, 1.5625f},
        {"bez2 after a key of another shape",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeBezier2, {-third, 0, 0, 0}}}, 1, 1, 0.5f, 5},
        {"step holds the earlier value inside the span",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeStep}}, 1, 1, 0.999f, 0},
        {"step takes the later value at the span's end",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeStep}}, 1, 1, 1, 10},
        {"unknown shape gives the offset", {{0, 5, lwShapeLinear}, {1, 10, 'XXXX'}}, 1, 1, 0.5f, 0},
        {"post behaviour out of range extrapolates the last span",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeLinear}, {2, 20, lwShapeLinear}}, 1, 7, 3, 30},
        {"pre behaviour out of range extrapolates the first span",
         {{0, 0, lwShapeLinear}, {1, 10, lwShapeLinear}, {2, 20, lwShapeLinear}}, 9, 1, -1, -10},
    };
    for (const Case& c : cases) {
        EnvPtr e = make(c.keys, c.pre, c.post);
        EXPECT_NEAR(evaluate_envelope(e.get(), c.time), c.expected, 1e-4f) << c.what;
    }
}

// One key leaves no span to wrap or extend, so each behaviour tried, with 9 out of range, gives
// the key's value. Without keys or without an envelope the result is 0.
TEST(lwEnvelopeTest, SingleKeyAndEmptyEnvelopes) {
    for (int32_t b : {0, 1, 2, 3, 4, 5, 9}) {
        EnvPtr e = make({{2, 7, lwShapeTCB}}, b, b);
        for (float t : {-1000.0f, 0.0f, 1000.0f}) EXPECT_EQ(evaluate_envelope(e.get(), t), 7.0f) << b << " " << t;
    }
    EXPECT_EQ(evaluate_envelope(nullptr, 1), 0.0f);
    EnvPtr empty = make({});
    EXPECT_EQ(evaluate_envelope(empty.get(), 1), 0.0f);
}

TEST(lwEnvelopeTest, Bez2SearchEndsAtLargeTimes) {
    // Single precision cannot come within 0.0001 of these times; the search must still end.
    const float third = 1.0f / 3.0f;
    // Floats near 3000 are about 0.00024 apart. Near 3.0e7 they are 2 apart, so base + 1 and base
    // + 0.3 round back to base and both keys share one time.
    for (float base : {3000.0f, 1.0e6f, 3.0e7f}) {
        EnvPtr e = make({{base, 0, lwShapeBezier2, {0, 0, third, 0}}, {base + 1, 10, lwShapeBezier2, {-third, 0, 0, 0}}});
        float v = evaluate_envelope(e.get(), base + 0.3f);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 10.0f);
    }
}

TEST(lwEnvelopeTest, KeysOfEqualTimeKeepInsertionOrder) {
    EnvPtr e(new_envelope(), &free_envelope);
    add_envelope_key(e.get(), 2, 20);
    // This key goes in front of the first one, so the list head has to change as well as the
    // links.
    add_envelope_key(e.get(), 1, 10);
    add_envelope_key(e.get(), 1, 11);
    add_envelope_key(e.get(), 3, 30);
    ASSERT_EQ(e->nkeys, 4);
    std::vector<float> values;
    for (envelope_key* k = e->key; k; k = k->next) {
        values.push_back(k->value);
        if (k->next) {
            EXPECT_EQ(k->next->prev, k);
        }
    }
    EXPECT_EQ(values, (std::vector<float>{10, 11, 20, 30}));
}

namespace {

object_file* read_bytes(const std::vector<uint8_t>& bytes, uint32_t* code = nullptr, long* pos = nullptr) {
    return read_object_memory(bytes.data(), bytes.size(), code, pos);
}

} // namespace

TEST(lwEnvelopeTest, ReadsEnvlChunks) {
    Object o;
    Envelope e;
    e.index = 3;
    e.type = 0x0301;
    e.pre = 2;
    e.post = 5;
    e.name = "Position.X";
    // The key at time 0 is written second but sorts first, so its shape and parameters must go to
    // the key just read, not to the end of the list.
    e.keys = {{1, 10, lwShapeTCB, {0.25f, 0.5f, -0.5f}},
              {0, 0, lwShapeBezier2, {-0.1f, 0.2f, 0.3f, 0.4f}},
              {2, 5, lwShapeHermite, {1, 2}},
              {3, 6, lwShapeLinear, {9, 9}}};
    o.envelopes.push_back(e);
    Bytes chan;
    chan.s0("Noise").u2(7).u1(1).u1(2).u1(3).u1(4);
    Envelope filtered;
    filtered.index = 300000;   // four-byte index
    filtered.keys = {{0, 1, 0, {}}};
    Bytes body = envelope_body(filtered);
    // The reader has to step over the unknown ZZZZ sub-chunk by its size and still accept the
    // envelope.
    body.raw(sub('CHAN', chan)).raw(sub('ZZZZ', Bytes().u4(1)));
    o.extra.push_back(chunk('ENVL', body));
    std::vector<uint8_t> bytes = write_lwo2(o);

    object_file* f = read_bytes(bytes);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->nenvs, 2);
    object_envelope* a = f->env;
    EXPECT_EQ(a->index, 3);
    EXPECT_EQ(a->type, 0x0301);
    EXPECT_EQ(a->behavior[0], 2);
    EXPECT_EQ(a->behavior[1], 5);
    EXPECT_STREQ(a->name, "Position.X");
    ASSERT_EQ(a->nkeys, 4);
    envelope_key* k = a->key;
    EXPECT_EQ(k->time, 0.0f);
    EXPECT_EQ(k->shape, uint32_t(lwShapeBezier2));
    EXPECT_EQ(k->param[3], 0.4f);
    k = k->next;
    EXPECT_EQ(k->value, 10.0f);
    EXPECT_EQ(k->shape, uint32_t(lwShapeTCB));
    EXPECT_EQ(k->tension, 0.25f);
    EXPECT_EQ(k->continuity, 0.5f);
    EXPECT_EQ(k->bias, -0.5f);
    EXPECT_EQ(k->param[0], 0.0f);
    k = k->next;
    EXPECT_EQ(k->param[0], 1.0f);
    EXPECT_EQ(k->param[1], 2.0f);
    k = k->next;
    EXPECT_EQ(k->shape, uint32_t(lwShapeLinear));
    EXPECT_EQ(k->param[0], 0.0f) << "values of other shapes are dropped";
    EXPECT_EQ(evaluate_envelope(a, 3), 6.0f);

    object_envelope* b = a->next;
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(b->index, 300000);
    ASSERT_EQ(b->ncfilters, 1);
    EXPECT_STREQ(b->cfilter->name, "Noise");
    EXPECT_EQ(b->cfilter->flags, 7);
    ASSERT_EQ(b->cfilter->data_size, 4);
    EXPECT_EQ(static_cast<uint8_t*>(b->cfilter->data)[3], 4);
    free_object_file(f);
}

TEST(lwEnvelopeTest, MalformedEnvlFailsTheObject) {
    struct Bad {
        const char* what;
        Bytes body;
    };
    std::vector<Bad> bad;
    // There is no key yet that the shape could be given to.
    bad.push_back({"span before any key", Bytes().vx(1).raw(sub('SPAN', Bytes().id('LINE')))});
    {
        Bytes b;
        // The size of 4 covers the time only; the value lies outside it.
        b.vx(1).id('KEY ').u2(4).f4(1).f4(2);   // a key that reads past its sub-chunk
        bad.push_back({"sub-chunk overrun", b});
    }
    // Two bytes are left after TYPE, too few for the id and size of another sub-chunk.
    bad.push_back({"short sub-chunk header", Bytes().vx(1).raw(sub('TYPE', Bytes().u2(1))).u2(7)});
    for (const Bad& c : bad) {
        Object o;
        o.extra.push_back(chunk('ENVL', c.body));
        uint32_t code = 0;
        long pos = 0;
        EXPECT_EQ(read_bytes(write_lwo2(o), &code, &pos), nullptr) << c.what;
        EXPECT_EQ(code, uint32_t('ENVL')) << c.what;
    }
}
