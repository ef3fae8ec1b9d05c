from . import qel_device
