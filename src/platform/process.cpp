// Implemented with posix_spawn in the downloads branch.
