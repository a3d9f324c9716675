import kelvo
import kelvo._kelvo as k


def test_version():
    assert k.__version__ == "0.1.0"
    assert kelvo.__version__ == "0.1.0"
