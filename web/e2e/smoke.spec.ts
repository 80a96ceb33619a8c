import { ShellStub, expect, test } from './shell-stub';

test('the main page starts inside the stub shell', async ({ page, pageErrors }) => {
  const shell = await ShellStub.install(page);
  await page.goto('/index.html');
  await expect(page.locator('#root')).not.toBeEmpty();
  expect(await shell.calls()).toBeDefined();
  expect(pageErrors).toEqual([]);
});
