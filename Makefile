# SPDX-License-Identifier: MIT
# The four entry points; each installs what is missing first. `make test` also checks what
# cmake --install and the .deb packages deliver (scripts/check-install.sh).
.PHONY: deps run test bench fuzz clean

deps:
	./scripts/install-deps.sh

run: deps
	cmake --preset release
	cmake --build --preset release
	./scripts/run-demo.sh build/release

# The tests and the install check, then every fuzz target briefly from its seeds (a finding
# fails the run).
test: deps
	cmake --preset ci
	cmake --build --preset ci
	ctest --preset ci
	./scripts/check-install.sh
	cmake --preset fuzz
	cmake --build --preset fuzz
	FUZZ_SECONDS=10 ./scripts/run-fuzz.sh build/fuzz

bench: deps
	cmake --preset release
	cmake --build --preset release
	./scripts/run-bench.sh build/release

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	./scripts/run-fuzz.sh build/fuzz

clean:
	rm -rf build
