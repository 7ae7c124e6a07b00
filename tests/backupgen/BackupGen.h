// Writes backup folders as iTunes lays them out, for tests, the demo and benchmarks.
#pragma once
