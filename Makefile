.PHONY: demo test install bench

install:
	python3 -m pip install -q --disable-pip-version-check .

demo: install
	python3 examples/stream_demo.py

test:
	bash tests/run.sh

bench: install
	python3 -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	python3 bench/bench_graph.py
	python3 bench/bench_sssp.py
