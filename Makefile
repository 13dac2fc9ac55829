# Thin wrapper around CMake: the optimised build in build/, the sanitizer build in build-san/.
BUILD := build
SAN_BUILD := build-san
SAN_CXX := $(shell command -v clang++ 2>/dev/null || echo g++)
SAN_FUZZ := $(if $(findstring clang,$(SAN_CXX)),ON,OFF)

.PHONY: all test test-release test-sanitize demo fuzz bench format clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DWRNIDX_SANITIZE=ON -DWRNIDX_FUZZ=$(SAN_FUZZ)

test: test-release test-sanitize

test-release: all
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

test-sanitize: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD)
	cd $(SAN_BUILD) && ctest --output-on-failure -j$$(nproc)

fuzz: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD)
	cd $(SAN_BUILD) && ctest --output-on-failure -R _fuzzer

demo: all
	rm -rf $(BUILD)/demo
	cp -R examples/store $(BUILD)/demo
	cd $(BUILD)/demo && ../wrnidx all; echo "(exit status $$?)"
	@echo
	@echo "Files written (| is the field separator 0xDE, M- bytes are PC code page letters):"
	@cd $(BUILD)/demo && for f in LISTFOLD.DAT LISTNEWS.DAT */FOLDER.BAG */NEWSGRP.BAG; do \
	  [ -f "$$f" ] || continue; echo "== $$f"; tr '\336' '|' < "$$f" | cat -v | sed 's/\^M$$//'; done

# Benchmark: `make bench` (stores of 10^4 and 10^5 messages), `make bench SIZE=1000000`.
bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target store_perftest
	$(BUILD)/store_perftest --markdown $(BUILD)/bench-results.md $(SIZE)

format:
	clang-format -i $$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'fuzz/*.cc')

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
