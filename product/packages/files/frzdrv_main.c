/*
 * Snapshot driver of the Norvane demo product, shipped as sources for DKMS.
 *
 * The demo product carries no snapshot logic: the module only announces
 * itself when it is loaded and unloaded, so that the packaging, the DKMS
 * steps and the module checks of the setup program have real sources to
 * work on.
 */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>

static int __init frzdrv_init(void)
{
	printk(KERN_INFO KBUILD_MODNAME ": Norvane snapshot driver 10.0 loaded\n");
	return 0;
}

static void __exit frzdrv_exit(void)
{
	printk(KERN_INFO KBUILD_MODNAME ": Norvane snapshot driver 10.0 unloaded\n");
}

module_init(frzdrv_init);
module_exit(frzdrv_exit);

MODULE_LICENSE("GPL");
MODULE_AUTHOR("Norvane");
MODULE_DESCRIPTION("Norvane snapshot driver (demo)");
MODULE_VERSION("10.0");
