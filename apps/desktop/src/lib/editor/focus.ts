// The request bar's address input, for the shortcut that focuses it.
let address: HTMLInputElement | undefined;

export function registerAddress(el: HTMLInputElement | undefined): void {
  address = el;
}

export function focusAddress(): void {
  address?.focus();
  address?.select();
}
