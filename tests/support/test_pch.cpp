// The source that carries the test binaries' precompiled GoogleTest
// header (relaytestpch); it holds nothing of its own.
