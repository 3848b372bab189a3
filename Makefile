.PHONY: demo test install bench

install:
	python3 -m pip install -q --disable-pip-version-check . ./stubs

demo: install
	python3 examples/stream_demo.py

test:
	bash tests/run.sh

bench: install
	python3 -m pip install -q --disable-pip-version-check -r bench/requirements.txt
	python3 bench/report.py
