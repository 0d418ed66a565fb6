# The messaging benchmark starts a real broker through the test fixture.
volara_bench_link(mqtt_bench volara_testing)
