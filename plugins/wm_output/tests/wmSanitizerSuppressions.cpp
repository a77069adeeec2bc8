// FFmpeg releases packet and frame buffers by reference counts kept with its own atomics, which
// the thread checker does not see (the library is not instrumented): a packet the muxer wrote on
// one encoding thread and released last on another looks like a race. Nothing of ours is
// suppressed.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:av_buffer_unref\n";
}
